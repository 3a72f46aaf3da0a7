// The desktop layout's bottom band: what plays, the transport with the
// progress, and the volume.
import { memo } from 'react'
import type { LayoutInputs } from './layout-inputs'
import { LiveProgress } from './LiveProgress'
import { TrackInfo } from './TrackInfo'
import { TransportControls } from './TransportControls'
import { VolumeControl } from './VolumeControl'

type PlayerBarProps = Pick<
  LayoutInputs,
  | 'displayTrack'
  | 'isPlaying'
  | 'isLoading'
  | 'isEventBlocked'
  | 'shuffle'
  | 'volume'
  | 'isMuted'
  | 'onTogglePlay'
  | 'onSeek'
  | 'onPrev'
  | 'onNext'
  | 'onToggleShuffle'
  | 'onVolumeChange'
  | 'onToggleMute'
>

export const PlayerBar = memo(function PlayerBar(props: PlayerBarProps) {
  return (
    <footer className="flex h-22 shrink-0 items-center gap-4 border-t bg-background px-4 py-2">
      <div className="w-64 min-w-0 shrink-0">
        <TrackInfo track={props.displayTrack} variant="inline" />
      </div>
      {/* The queue is on screen in its own panel, so the queue button has nothing to open here. */}
      <div className="mx-auto flex max-w-2xl min-w-0 flex-1 flex-col gap-1">
        <TransportControls
          isPlaying={props.isPlaying}
          isLoading={props.isLoading}
          shuffle={props.shuffle}
          isEventBlocked={props.isEventBlocked}
          onTogglePlay={props.onTogglePlay}
          onPrev={props.onPrev}
          onNext={props.onNext}
          onToggleShuffle={props.onToggleShuffle}
          compact
        />
        <LiveProgress onSeek={props.onSeek} compact />
      </div>
      <div className="w-64 shrink-0">
        <VolumeControl
          volume={props.volume}
          isMuted={props.isMuted}
          onVolumeChange={props.onVolumeChange}
          onToggleMute={props.onToggleMute}
        />
      </div>
    </footer>
  )
})
