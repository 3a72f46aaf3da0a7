// The desktop layout's bottom band: what plays, the transport with the
// progress, and the volume.
import { memo } from 'react'
import { transportInputs, volumeInputs, type LayoutInputs, type TransportKeys, type VolumeKeys } from './layout-inputs'
import { LiveProgress } from './LiveProgress'
import { TrackInfo } from './TrackInfo'
import { TransportControls } from './TransportControls'
import { VolumeControl } from './VolumeControl'

type PlayerBarProps = Pick<LayoutInputs, 'displayTrack' | 'onSeek' | 'onQueueReveal' | TransportKeys | VolumeKeys>

export const PlayerBar = memo(function PlayerBar(props: PlayerBarProps) {
  return (
    <footer className="flex h-22 shrink-0 items-center gap-4 border-t bg-background px-4 py-2">
      <div className="w-64 min-w-0 shrink-0">
        <TrackInfo track={props.displayTrack} variant="inline" />
      </div>
      {/* The queue is on screen in its own panel: the queue button shows there the playlist that plays. */}
      <div className="mx-auto flex max-w-2xl min-w-0 flex-1 flex-col gap-1">
        <TransportControls {...transportInputs(props)} onQueueOpen={props.onQueueReveal} compact />
        <LiveProgress onSeek={props.onSeek} compact />
      </div>
      <div className="w-64 shrink-0">
        <VolumeControl {...volumeInputs(props)} />
      </div>
    </footer>
  )
})
