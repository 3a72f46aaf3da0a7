import { cva, type VariantProps } from 'class-variance-authority'
import type { ComponentProps } from 'react'
import { cn } from './cn'

const alertVariants = cva(
  [
    'grid w-full grid-cols-[0_1fr] gap-0.5 rounded-lg border px-2.5 py-2 text-left text-sm',
    'has-[>svg]:grid-cols-[1rem_1fr] has-[>svg]:gap-x-2',
    '*:[svg]:row-span-2 *:[svg]:translate-y-0.5 *:[svg]:text-current',
    "*:[svg:not([class*='size-'])]:size-4",
  ],
  {
    variants: {
      variant: {
        default: 'bg-card text-card-foreground',
        destructive: 'bg-card text-destructive *:data-[slot=alert-description]:text-destructive/90',
      },
    },
    defaultVariants: { variant: 'default' },
  },
)

export function Alert({ className, variant, ...props }: ComponentProps<'div'> & VariantProps<typeof alertVariants>) {
  return <div data-slot="alert" role="alert" className={cn(alertVariants({ variant }), className)} {...props} />
}

export function AlertDescription({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div data-slot="alert-description" className={cn('col-start-2 text-sm text-balance', className)} {...props} />
  )
}
