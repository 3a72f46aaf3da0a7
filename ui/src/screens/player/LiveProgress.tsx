// The progress control fed straight from the position topic. It is the only
// part of the screen that reads the position, so the updates that come about
// four times a second redraw it alone.
import { memo } from 'react'
import { usePosition } from '../frame-context'
import { PlaybackProgress } from './PlaybackProgress'

interface LiveProgressProps {
  onSeek: (seconds: number) => void
  compact?: boolean
}

export const LiveProgress = memo(function LiveProgress(props: LiveProgressProps) {
  const { position, duration } = usePosition()
  return <PlaybackProgress currentTime={position} duration={duration} {...props} />
})
