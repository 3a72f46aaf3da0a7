// The progress control fed straight from the position topic. The updates that
// come about four times a second redraw nothing: the control draws them in
// the drawing clock's frames.
import { memo } from 'react'
import { usePositionStore } from '../frame-context'
import { PlaybackProgress } from './PlaybackProgress'

interface LiveProgressProps {
  onSeek: (seconds: number) => void
  compact?: boolean
}

export const LiveProgress = memo(function LiveProgress(props: LiveProgressProps) {
  return <PlaybackProgress position={usePositionStore()} {...props} />
})
