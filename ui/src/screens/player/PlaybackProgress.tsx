// The progress slider with the elapsed and total times under it. A pointer
// drag is held here and only its end asks for a seek, so the engine is not
// made to seek on every move.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react'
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

// An arrow key moves this far; a page key ten times as far, as sliders do.
const KEY_STEP_SECONDS = 5
const KEY_STEPS: Record<string, number> = {
  ArrowRight: 1,
  ArrowUp: 1,
  ArrowLeft: -1,
  ArrowDown: -1,
  PageUp: 10,
  PageDown: -10,
}
// A reported position this close to the asked one shows that the seek was taken.
const CAUGHT_UP_SECONDS = 1
// A seek that the position never reaches (refused, or the track ended) lets go after this.
const HOLD_LIMIT_MS = 2000

interface HeldSeek {
  seconds: number
  duration: number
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
  // The last seek, shown until the position reaches it: positions reported
  // before the engine took it would pull the thumb back for a moment.
  const [held, setHeld] = useState<HeldSeek | null>(null)
  if (held && (Math.abs(currentTime - held.seconds) < CAUGHT_UP_SECONDS || duration !== held.duration)) setHeld(null)

  useEffect(() => {
    if (!held) return
    const timer = setTimeout(() => setHeld(null), HOLD_LIMIT_MS)
    return () => clearTimeout(timer)
  }, [held])

  const followedTime = held ? held.seconds : currentTime
  const shownTime = dragValue === null ? followedTime : (dragValue / 100) * duration
  // A position reported a little past the end must not push the thumb off the track.
  const position = dragValue ?? (duration > 0 ? Math.min(100, Math.max(0, (shownTime / duration) * 100)) : 0)
  const elapsed = formatTime(shownTime)
  const total = formatTime(duration)

  function seek(seconds: number) {
    setHeld({ seconds, duration })
    onSeek(seconds)
  }

  function endDrag() {
    pointerDown.current = false
    setDragValue(null)
  }

  // Arrow and page keys step by seconds rather than by the slider's fine
  // step, which is there for the pointer; the slider keeps Home and End.
  function stepByKey(event: KeyboardEvent) {
    const steps = KEY_STEPS[event.key]
    if (steps === undefined) return
    event.preventDefault()
    seek(Math.min(duration, Math.max(0, followedTime + steps * KEY_STEP_SECONDS)))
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
        onKeyDown={stepByKey}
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
          if (value !== undefined) seek((value / 100) * duration)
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
