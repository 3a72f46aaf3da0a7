import { Slot } from '@radix-ui/react-slot'
import type { ComponentProps } from 'react'
import { cn } from './cn'

// `asChild` draws a part's look on the element given as its child, such as a
// landmark or a heading of another level.
type PartProps<E extends 'div' | 'h2'> = ComponentProps<E> & { asChild?: boolean }

export function Card({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="card"
      className={cn(
        'flex flex-col gap-4 overflow-hidden rounded-xl bg-card py-4 text-sm text-card-foreground ring-1 ring-foreground/10',
        className,
      )}
      {...props}
    />
  )
}

export function CardHeader({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="card-header"
      className={cn('grid auto-rows-min gap-1 rounded-t-xl px-4 [.border-b]:pb-4', className)}
      {...props}
    />
  )
}

export function CardTitle({ className, asChild = false, ...props }: PartProps<'h2'>) {
  const Component = asChild ? Slot : 'h2'
  return <Component data-slot="card-title" className={cn('text-base leading-snug font-medium', className)} {...props} />
}

export function CardDescription({ className, ...props }: ComponentProps<'p'>) {
  return <p data-slot="card-description" className={cn('text-sm text-muted-foreground', className)} {...props} />
}

export function CardContent({ className, asChild = false, ...props }: PartProps<'div'>) {
  const Component = asChild ? Slot : 'div'
  return <Component data-slot="card-content" className={cn('px-4', className)} {...props} />
}
