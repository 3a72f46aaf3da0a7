import * as SliderPrimitive from '@radix-ui/react-slider'
import type { ComponentProps } from 'react'
import { cn } from './cn'

type SliderProps = ComponentProps<typeof SliderPrimitive.Root> & {
  'aria-label'?: string
  'aria-valuetext'?: string
}

// One thumb. `onValueChange` reports every move; `onValueCommit` the value at
// the end of a drag or a key step. The thumb is the element with the slider
// role, so it carries the accessible label and value text.
export function Slider({
  className,
  'aria-label': label,
  'aria-valuetext': valueText,
  ...props
}: SliderProps) {
  return (
    <SliderPrimitive.Root
      data-slot="slider"
      className={cn(
        'relative flex w-full touch-none items-center select-none data-[disabled]:opacity-50',
        className,
      )}
      {...props}
    >
      <SliderPrimitive.Track className="relative h-1 w-full grow overflow-hidden rounded-full bg-muted">
        <SliderPrimitive.Range className="absolute h-full bg-primary" />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        aria-label={label}
        aria-valuetext={valueText}
        className={cn(
          'relative block size-3 shrink-0 rounded-full border border-ring bg-white ring-ring/50 transition',
          'outline-none after:absolute after:-inset-2 hover:ring-3 focus-visible:ring-3 active:ring-3',
          'data-[disabled]:pointer-events-none',
        )}
      />
    </SliderPrimitive.Root>
  )
}
