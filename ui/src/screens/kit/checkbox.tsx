import type { ComponentProps } from 'react'
import { cn } from './cn'
import { focusRing } from './focus'

// The browser's own check box in the kit's colours: it keeps the keyboard,
// form and accessibility behaviour of a native control.
export function Checkbox({ className, ...props }: Omit<ComponentProps<'input'>, 'type'>) {
  return (
    <input
      type="checkbox"
      data-slot="checkbox"
      className={cn(
        'size-4 shrink-0 cursor-pointer rounded-sm border border-input accent-primary',
        focusRing,
        'unavailable:cursor-not-allowed unavailable:opacity-50',
        className,
      )}
      {...props}
    />
  )
}
