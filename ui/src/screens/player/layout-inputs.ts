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
