// The operator's working screen: draws the player topics in the chosen layout
// and sends every action to the core's player.
import { useCallback, useMemo, useState } from 'react'
import type { Bridge } from '../../bridge/client'
import type { QueueEntry, Track } from '../../bridge/protocol'
import { useBridge, usePlayer, usePlaylists, useQueue, useSession, useSettings } from '../frame-context'
import { TooltipProvider } from '../kit/tooltip'
import { CallingDialog } from './CallingDialog'
import { CompactLayout } from './CompactLayout'
import { DesktopLayout } from './DesktopLayout'
import type { LayoutInputs } from './layout-inputs'
import { SettingsDialog } from './SettingsDialog'
import type { DisplayTrack } from './TrackInfo'
import type { TrackDisplayType } from './TypeBadge'
import { useViewMode } from './view-mode'

const NO_ENTRIES: QueueEntry[] = []

// The core writes every failed call to its log; the screen has nothing to
// show for these and goes on.
function ignoreRefusal(answer: Promise<unknown>) {
  answer.catch(() => {})
}

// One set of actions for the screen's life, so that the memoised parts do not
// redraw for new callbacks.
function usePlayerActions(bridge: Bridge) {
  return useMemo(
    () => ({
      onLogout: () => ignoreRefusal(bridge.call('session.logout')),
      onTogglePlay: () => ignoreRefusal(bridge.call('player.togglePlay')),
      onPrev: () => ignoreRefusal(bridge.call('player.back')),
      onNext: () => ignoreRefusal(bridge.call('player.skip')),
      onSeek: (seconds: number) => ignoreRefusal(bridge.call('player.seek', { seconds })),
      onToggleShuffle: () => ignoreRefusal(bridge.call('player.toggleShuffle')),
      onToggleMute: () => ignoreRefusal(bridge.call('player.toggleMute')),
      onVolumeChange: (percent: number) =>
        ignoreRefusal(bridge.call('player.setMusicVolume', { level: percent / 100 })),
      onQueueOpen: () => ignoreRefusal(bridge.call('player.openQueueDialog')),
      onQueueClose: () => ignoreRefusal(bridge.call('player.closeQueueDialog')),
      // Opening the queue has the engine select the playlist that holds the
      // current entry; the desktop layout lists it in its panel and draws no
      // dialog, so the flag is lowered again at once.
      onQueueReveal: () =>
        ignoreRefusal(
          bridge.call('player.openQueueDialog').then(() => bridge.call('player.closeQueueDialog')),
        ),
      onSelectPlaylist: (playlistId: string | null) =>
        ignoreRefusal(bridge.call('player.selectPlaylist', { playlistId })),
      // Playing a playlist from the queue dialog also closes it.
      onPlayPlaylist: (playlistId: string) =>
        ignoreRefusal(
          bridge.call('player.playPlaylist', { playlistId }).then(() => bridge.call('player.closeQueueDialog')),
        ),
      onAnnounce: (text: string) => bridge.call('calling.announce', { text }),
      onSetAutostart: (on: boolean) => bridge.call('settings.setAutostart', { on }),
      onSetOutput: (name: string) => bridge.call('settings.setOutput', { name }),
      // The autostart entry may have been changed by hand since the core read
      // it, and outputs plugged in or out.
      onSettingsRefresh: () => ignoreRefusal(bridge.call('settings.refresh')),
    }),
    [bridge],
  )
}

// Every player push brings a new track object; the controls redraw only when
// what they show of it changes.
function useDisplayTrack(track: Track | null): DisplayTrack | null {
  const id = track?.id ?? null
  const title = track?.title ?? ''
  const artist = track?.artist ?? ''
  const duration = track?.duration ?? 0
  return useMemo(() => (id === null ? null : { id, title, artist, duration }), [id, title, artist, duration])
}

export function PlayerScreen() {
  const bridge = useBridge()
  const { customer, offline } = useSession()
  const player = usePlayer()
  const { playlists } = usePlaylists()
  const queue = useQueue()
  const { viewMode, toggleViewMode } = useViewMode(bridge)
  const settings = useSettings()
  const [callingOpen, setCallingOpen] = useState(false)
  const [settingsOpen, setSettingsOpen] = useState(false)
  const { onAnnounce, onSetAutostart, onSetOutput, onSettingsRefresh, ...actions } = usePlayerActions(bridge)
  const openCalling = useCallback(() => setCallingOpen(true), [])
  const openSettings = useCallback(() => {
    onSettingsRefresh()
    setSettingsOpen(true)
  }, [onSettingsRefresh])

  const displayTrack = useDisplayTrack(player.currentTrack)
  const currentIsEvent = player.currentTrack?.source.itemType === 'event'
  const trackDisplayType: TrackDisplayType = player.isPlayingEvent
    ? 'event_settings'
    : currentIsEvent
      ? 'event'
      : 'music'

  const inputs: LayoutInputs = {
    ...actions,
    onCallingOpen: openCalling,
    onSettingsOpen: openSettings,
    viewMode,
    onToggleViewMode: toggleViewMode,
    displayTrack,
    trackDisplayType,
    isPlaying: player.isPlaying,
    isLoading: player.isLoading,
    isEventBlocked: player.isPlayingEvent || currentIsEvent,
    shuffle: player.shuffle,
    volume: Math.round(player.musicVolume * 100),
    isMuted: player.isMuted,
    downloadProgress: player.downloadProgress,
    offline: offline || player.fromCache,
    missingFiles: player.missingFiles,
    missingOutput: settings.outputMissing ? settings.output : null,
    queueDialogOpen: player.queueDialogOpen,
    playlists,
    selectedPlaylistId: player.selectedPlaylistId,
    // The two topics arrive one after the other: until the queue has caught
    // up with a new selection, the old playlist's tracks are not shown under
    // the new name.
    queueItems: queue.playlistId === player.selectedPlaylistId ? queue.entries : NO_ENTRIES,
    currentKey: player.currentKey,
    browserLoading: player.isLoading && player.selectedPlaylistId !== null,
    customerLogo: customer?.logo ?? null,
    customerName: customer?.name ?? null,
  }

  const Layout = viewMode === 'desktop' ? DesktopLayout : CompactLayout
  return (
    <TooltipProvider>
      <Layout {...inputs} />
      <CallingDialog open={callingOpen} onOpenChange={setCallingOpen} onAnnounce={onAnnounce} />
      <SettingsDialog
        open={settingsOpen}
        onOpenChange={setSettingsOpen}
        settings={settings}
        onSetAutostart={onSetAutostart}
        onSetOutput={onSetOutput}
      />
    </TooltipProvider>
  )
}
