import { Slot } from '@radix-ui/react-slot'
import { cva, type VariantProps } from 'class-variance-authority'
import type { ComponentProps, MouseEvent } from 'react'
import { cn } from './cn'
import { focusRing } from './focus'

export const buttonVariants = cva(
  [
    'inline-flex shrink-0 cursor-pointer items-center justify-center gap-1.5 rounded-lg border border-transparent',
    'text-sm font-medium whitespace-nowrap select-none transition',
    focusRing,
    // Marked unavailable (aria-disabled) it keeps the focus and its description, but not the pointer's looks.
    'not-unavailable:active:translate-y-px unavailable:opacity-50 disabled:pointer-events-none aria-disabled:cursor-not-allowed',
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  ],
  {
    variants: {
      variant: {
        default: 'bg-primary text-primary-foreground',
        outline: 'border-border bg-background not-unavailable:hover:bg-muted not-unavailable:hover:text-foreground',
        ghost: 'not-unavailable:hover:bg-muted not-unavailable:hover:text-foreground',
      },
      size: {
        default: 'h-8 px-2.5',
        sm: "h-7 gap-1 rounded-md px-2.5 text-[0.8rem] [&_svg:not([class*='size-'])]:size-3.5",
        lg: 'h-9 px-2.5',
        icon: 'size-9',
        'icon-sm': "size-7 rounded-md [&_svg:not([class*='size-'])]:size-3.5",
        'icon-lg': 'size-9',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
)

type ButtonProps = ComponentProps<'button'> & VariantProps<typeof buttonVariants> & { asChild?: boolean }

/**
 * A button. One marked `aria-disabled` stays focusable, so that the focus does
 * not fall out of where the operator was and its description is still read,
 * but it ignores clicks and keys like a disabled one.
 */
export function Button({ className, variant, size, asChild = false, type = 'button', onClick, ...props }: ButtonProps) {
  const Component = asChild ? Slot : 'button'
  const unavailable = props['aria-disabled'] === true || props['aria-disabled'] === 'true'
  return (
    <Component
      data-slot="button"
      type={asChild ? undefined : type}
      className={cn(buttonVariants({ variant, size }), className)}
      onClick={unavailable ? (event: MouseEvent) => event.preventDefault() : onClick}
      {...props}
    />
  )
}
