import type { ComponentProps } from 'react'
import { cn } from './cn'
import { focusRing } from './focus'

// Shared with the text area: 16 px text keeps narrow windows readable, 14 px
// from 768 px on.
export const fieldClasses = [
  'w-full min-w-0 rounded-lg border border-input bg-transparent px-2.5 text-base transition md:text-sm',
  'placeholder:text-muted-foreground',
  focusRing,
  'unavailable:cursor-not-allowed unavailable:bg-input/50 unavailable:opacity-50',
]

export function Input({ className, ...props }: ComponentProps<'input'>) {
  return <input data-slot="input" className={cn(fieldClasses, 'h-8 py-1', className)} {...props} />
}
