// Four bars bouncing beside the playing row. The window draws in software,
// where a running style-sheet animation repaints at every display frame, for
// ever: the bars' "wave" is therefore held paused and moved on in the drawing
// clock's steps, so the whole row costs a handful of small repaints a second,
// and none while unseen.
import { memo, useEffect, useRef, type CSSProperties } from 'react'
import { useDrawingClock } from '../drawing-clock'

// Each bar runs the same "wave" with its own cycle and start delay, so that
// they never move in step; the clock's time counts against the delay.
const BARS: { cycle: string; delay: string }[] = [
  { cycle: '0.9s', delay: '0ms' },
  { cycle: '0.7s', delay: '180ms' },
  { cycle: '1.1s', delay: '90ms' },
  { cycle: '0.8s', delay: '270ms' },
]

const barStyle = ({ cycle, delay }: (typeof BARS)[number]): CSSProperties => ({
  animationDuration: cycle,
  animationDelay: `calc(${delay} - var(--wave-time, 0s))`,
  animationPlayState: 'paused',
})

export const EqualizerBars = memo(function EqualizerBars() {
  const clock = useDrawingClock()
  const row = useRef<HTMLDivElement>(null)
  useEffect(() => {
    let start: number | undefined
    const bars = clock.add(
      (now) => {
        start ??= now
        row.current?.style.setProperty('--wave-time', `${((now - start) / 1000).toFixed(3)}s`)
      },
      { stepping: true },
    )
    return () => bars.remove()
  }, [clock])
  return (
    <div ref={row} aria-hidden className="flex h-4 items-end gap-0.5">
      {BARS.map((bar, index) => (
        <span key={index} className="h-3.5 w-[3px] origin-bottom animate-wave rounded-full bg-primary" style={barStyle(bar)} />
      ))}
    </div>
  )
})
