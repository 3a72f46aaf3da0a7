// The progress slider with the elapsed and total times under it. A pointer
// drag is held here and only its end asks for a seek, so the engine is not
// made to seek on every move.
import { memo, useRef, useState } from 'react'
import { cn } from '../kit/cn'
import { Slider } from '../kit/slider'
import { formatTime } from './time-text'

interface PlaybackProgressProps {
  /** Seconds. */
  currentTime: number
  /** Seconds; 0 while the length is not known. */
  duration: number
  onSeek: (seconds: number) => void
  compact?: boolean
}

export const PlaybackProgress = memo(function PlaybackProgress({
  currentTime,
  duration,
  onSeek,
  compact = false,
}: PlaybackProgressProps) {
  // Percent under the pointer while the thumb is dragged, else null.
  const [dragValue, setDragValue] = useState<number | null>(null)
  // The slider reports a key step's commit before its change, so a change
  // becomes a drag value only while the pointer is down.
  const pointerDown = useRef(false)

  const shownTime = dragValue === null ? currentTime : (dragValue / 100) * duration
  // A position reported a little past the end must not push the thumb off the track.
  const position = dragValue ?? (duration > 0 ? Math.min(100, Math.max(0, (shownTime / duration) * 100)) : 0)
  const elapsed = formatTime(shownTime)
  const total = formatTime(duration)

  function endDrag() {
    pointerDown.current = false
    setDragValue(null)
  }

  return (
    <div className={cn('flex w-full flex-col', compact ? 'gap-1' : 'gap-2 px-2')}>
      <Slider
        min={0}
        max={100}
        step={0.1}
        value={[position]}
        aria-label="Playback progress"
        aria-valuetext={`${elapsed} of ${total}`}
        onPointerDown={() => {
          pointerDown.current = true
        }}
        // Runs before the slider's own release handling, which then commits
        // the dragged value when it differs from the value at the press.
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onValueChange={([value]) => {
          if (pointerDown.current && value !== undefined) setDragValue(value)
        }}
        onValueCommit={([value]) => {
          setDragValue(null)
          if (value !== undefined) onSeek((value / 100) * duration)
        }}
      />
      <div
        className={cn('flex justify-between font-bold text-muted-foreground', compact ? 'text-[9px]' : 'text-[10px]')}
      >
        <span>{elapsed}</span>
        <span>{total}</span>
      </div>
    </div>
  )
})
