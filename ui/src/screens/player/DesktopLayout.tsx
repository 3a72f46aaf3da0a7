// The wide, resizable presentation: playlists at the left, the artwork and
// track in the middle, the selected playlist's tracks at the right, and the
// player bar along the bottom.
import { memo } from 'react'
import { CoverArt } from './CoverArt'
import { DownloadLine } from './DownloadLine'
import {
  browserInputs,
  statusInputs,
  transportInputs,
  volumeInputs,
  type LayoutInputs,
  type StatusKeys,
} from './layout-inputs'
import { PlayerBar } from './PlayerBar'
import { PlaylistSidebar } from './PlaylistSidebar'
import { QueuePanel } from './QueuePanel'
import { TrackInfo } from './TrackInfo'

export const DesktopLayout = memo(function DesktopLayout(props: LayoutInputs) {
  return (
    <div className="flex h-svh flex-col bg-background text-foreground">
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <PlaylistSidebar
          playlists={props.playlists}
          selectedPlaylistId={props.selectedPlaylistId}
          onSelectPlaylist={props.onSelectPlaylist}
          onPlayPlaylist={props.onPlayPlaylist}
          onCallingOpen={props.onCallingOpen}
          onSettingsOpen={props.onSettingsOpen}
          onToggleViewMode={props.onToggleViewMode}
          onLogout={props.onLogout}
        />
        <NowPlaying
          customerLogo={props.customerLogo}
          customerName={props.customerName}
          downloadProgress={props.downloadProgress}
          offline={props.offline}
          missingFiles={props.missingFiles}
          missingOutput={props.missingOutput}
          displayTrack={props.displayTrack}
          trackDisplayType={props.trackDisplayType}
        />
        <QueuePanel {...browserInputs(props)} />
      </div>
      <PlayerBar
        displayTrack={props.displayTrack}
        onSeek={props.onSeek}
        onQueueReveal={props.onQueueReveal}
        {...transportInputs(props)}
        {...volumeInputs(props)}
      />
    </div>
  )
})

const NowPlaying = memo(function NowPlaying(
  props: Pick<LayoutInputs, 'customerLogo' | 'customerName' | StatusKeys | 'displayTrack' | 'trackDisplayType'>,
) {
  return (
    <main className="flex min-w-0 flex-1 flex-col items-center justify-center gap-6 overflow-hidden p-8">
      <CoverArt customerLogo={props.customerLogo} customerName={props.customerName} size="lg" />
      <DownloadLine {...statusInputs(props)} />
      <TrackInfo track={props.displayTrack} trackDisplayType={props.trackDisplayType} />
    </main>
  )
})
