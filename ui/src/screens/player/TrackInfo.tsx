// Title and artist of the current track, either stacked under the type badge
// (centred) or as two cut lines for the player bar (inline).
import { memo } from 'react'
import type { Track } from '../../bridge/protocol'
import { TypeBadge, type TrackDisplayType } from './TypeBadge'

/** What the controls are told about the current track. */
export type DisplayTrack = Pick<Track, 'id' | 'title' | 'artist' | 'duration'>

interface TrackInfoProps {
  track: DisplayTrack | null
  trackDisplayType?: TrackDisplayType
  variant?: 'centered' | 'inline'
}

const NO_TRACK = 'No track selected'

export const TrackInfo = memo(function TrackInfo({
  track,
  trackDisplayType = 'music',
  variant = 'centered',
}: TrackInfoProps) {
  if (variant === 'inline') {
    return (
      <div className="flex min-w-0 flex-col">
        <p className="truncate text-sm font-semibold text-foreground">{track?.title ?? NO_TRACK}</p>
        <p className="truncate text-xs text-muted-foreground">{track?.artist}</p>
      </div>
    )
  }
  return (
    <div className="flex flex-col items-center gap-2 px-4">
      <TypeBadge type={trackDisplayType} />
      <h2 className="max-w-80 truncate text-center text-xl font-bold text-foreground">{track?.title ?? NO_TRACK}</h2>
      <p className="mt-1 max-w-80 truncate text-center text-base font-medium text-primary">{track?.artist}</p>
    </div>
  )
})
