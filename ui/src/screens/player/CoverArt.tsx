// The square artwork: the customer's logo, else the initials of the
// customer's name, else a note sign.
import { memo } from 'react'
import { cn } from '../kit/cn'

interface CoverArtProps {
  customerLogo?: string | null
  customerName?: string | null
  size?: 'md' | 'lg'
}

function Placeholder({ customerName }: { customerName?: string | null }) {
  if (customerName) {
    // Two characters, not two UTF-16 units, so that a name that starts with
    // an emoji is not cut in half. A name of blanks leaves the square empty.
    const initials = Array.from(customerName.trim()).slice(0, 2).join('').toUpperCase()
    return <span className="text-5xl font-bold">{initials}</span>
  }
  return <span className="text-6xl">♫</span>
}

export const CoverArt = memo(function CoverArt({ customerLogo, customerName, size = 'md' }: CoverArtProps) {
  return (
    <div
      className={cn(
        'flex shrink-0 items-center justify-center overflow-hidden rounded-2xl bg-muted text-muted-foreground',
        'shadow-xl shadow-primary/10',
        size === 'lg' ? 'size-96' : 'size-64',
      )}
    >
      {customerLogo ? (
        <img src={customerLogo} alt="Customer Logo" loading="eager" className="size-full object-cover object-center" />
      ) : (
        <Placeholder customerName={customerName} />
      )}
    </div>
  )
})
