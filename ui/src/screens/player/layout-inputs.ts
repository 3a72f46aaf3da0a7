// What the player screen hands to either layout: the engine's outputs as the
// controls draw them, and the actions they run. The position is not among
// them: only the progress reads it, from its own store.
import type { DownloadProgress, PlaylistSummary, QueueEntry } from '../../bridge/protocol'
import type { DisplayTrack } from './TrackInfo'
import type { TrackDisplayType } from './TypeBadge'
import type { ViewMode } from './view-mode'

export interface LayoutInputs {
  onLogout: () => void
  onCallingOpen: () => void
  onSettingsOpen: () => void
  viewMode: ViewMode
  onToggleViewMode: () => void

  displayTrack: DisplayTrack | null
  trackDisplayType: TrackDisplayType
  isPlaying: boolean
  isLoading: boolean
  isEventBlocked: boolean
  shuffle: boolean
  /** Whole percent, 0..100. */
  volume: number
  isMuted: boolean
  downloadProgress: DownloadProgress | null
  /** Playing what is saved: the service could not be reached. */
  offline: boolean
  missingFiles: number
  /** The chosen sound output's name while it is missing and the default output plays. */
  missingOutput: string | null
  onTogglePlay: () => void
  onSeek: (seconds: number) => void
  onPrev: () => void
  onNext: () => void
  onToggleShuffle: () => void
  /** Takes a whole percent. */
  onVolumeChange: (percent: number) => void
  onToggleMute: () => void

  queueDialogOpen: boolean
  onQueueOpen: () => void
  onQueueClose: () => void
  /** Selects the playlist that plays, for the desktop queue panel to list. */
  onQueueReveal: () => void

  playlists: PlaylistSummary[]
  selectedPlaylistId: string | null
  queueItems: QueueEntry[]
  currentKey: string | null
  browserLoading: boolean
  onSelectPlaylist: (playlistId: string | null) => void
  onPlayPlaylist: (playlistId: string) => void

  customerLogo: string | null
  customerName: string | null
}

// The props of the controls both layouts show, taken from the inputs in one
// place. Each value is passed through as it is, so the memoised controls
// redraw only when one of theirs changed.
export type TransportKeys =
  | 'isPlaying'
  | 'isLoading'
  | 'shuffle'
  | 'isEventBlocked'
  | 'onTogglePlay'
  | 'onPrev'
  | 'onNext'
  | 'onToggleShuffle'
export type StatusKeys = 'downloadProgress' | 'offline' | 'missingFiles' | 'missingOutput'
export type VolumeKeys = 'volume' | 'isMuted' | 'onVolumeChange' | 'onToggleMute'

export function transportInputs(p: Pick<LayoutInputs, TransportKeys>) {
  return {
    isPlaying: p.isPlaying,
    isLoading: p.isLoading,
    shuffle: p.shuffle,
    isEventBlocked: p.isEventBlocked,
    onTogglePlay: p.onTogglePlay,
    onPrev: p.onPrev,
    onNext: p.onNext,
    onToggleShuffle: p.onToggleShuffle,
  }
}

export function statusInputs(p: Pick<LayoutInputs, StatusKeys>) {
  return { progress: p.downloadProgress, offline: p.offline, missingFiles: p.missingFiles, missingOutput: p.missingOutput }
}

export function volumeInputs(p: Pick<LayoutInputs, VolumeKeys>) {
  return { volume: p.volume, isMuted: p.isMuted, onVolumeChange: p.onVolumeChange, onToggleMute: p.onToggleMute }
}

export function browserInputs(p: LayoutInputs) {
  return {
    playlists: p.playlists,
    selectedPlaylistId: p.selectedPlaylistId,
    queueItems: p.queueItems,
    currentKey: p.currentKey,
    loading: p.browserLoading,
    onSelectPlaylist: p.onSelectPlaylist,
    onPlayPlaylist: p.onPlayPlaylist,
  }
}
