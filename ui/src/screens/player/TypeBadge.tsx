// The pill above the track title that says what is playing: music, an event
// of the rotation, or an interruption (scheduled event or calling).
import { Calendar, Megaphone, Music, type LucideIcon } from 'lucide-react'
import { memo } from 'react'
import { cn } from '../kit/cn'

export type TrackDisplayType = 'music' | 'event' | 'event_settings'

const BADGES: Record<TrackDisplayType, { icon: LucideIcon; label: string; colours: string }> = {
  music: { icon: Music, label: 'Música', colours: 'border-purple/20 bg-purple/10 text-purple' },
  event: { icon: Megaphone, label: 'Evento', colours: 'border-emerald/20 bg-emerald/10 text-emerald' },
  event_settings: { icon: Calendar, label: 'Evento Programado', colours: 'border-amber/20 bg-amber/10 text-amber' },
}

export const TypeBadge = memo(function TypeBadge({ type }: { type: TrackDisplayType }) {
  const { icon: Icon, label, colours } = BADGES[type]
  return (
    <span
      className={cn(
        'inline-flex items-center gap-1.5 rounded-full border px-2.5 py-0.5 text-xs font-semibold',
        colours,
      )}
    >
      <Icon aria-hidden className="size-3" />
      {label}
    </span>
  )
})
