// Four bars bouncing beside the playing row. The motion is a style-sheet
// animation on the bars' transform only, so it runs on the compositor: no
// timers, no redraws of this component, no layout or paint per frame.
import { memo, type CSSProperties } from 'react'

// Each bar runs the same "wave" with its own cycle and start delay, so that
// they never move in step.
const BARS: CSSProperties[] = [
  { animationDuration: '0.9s', animationDelay: '0ms' },
  { animationDuration: '0.7s', animationDelay: '180ms' },
  { animationDuration: '1.1s', animationDelay: '90ms' },
  { animationDuration: '0.8s', animationDelay: '270ms' },
]

export const EqualizerBars = memo(function EqualizerBars() {
  return (
    <div aria-hidden className="flex h-4 items-end gap-0.5">
      {BARS.map((style, index) => (
        <span key={index} className="h-3.5 w-[3px] origin-bottom animate-wave rounded-full bg-primary" style={style} />
      ))}
    </div>
  )
})
