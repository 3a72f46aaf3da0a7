// The messages exchanged with the core, and the calls and topics it offers.

export interface Customer {
  id: string
  name: string
  logo: string
}

export interface SessionState {
  isAuthenticated: boolean
  loading: boolean
  error: string | null
  customer: Customer | null
  hasPreferences: boolean
  /** The last sync while playing could not reach the service. */
  offline: boolean
}

export interface TrackSource {
  type: 'playlist' | 'collection' | 'individual'
  id: string
  /** Collection tracks only. */
  playlistId?: string
  itemType: 'music' | 'event' | 'collection'
  /** Absent for individual entries (events, callings). */
  itemName?: string
}

export interface Track {
  id: string
  title: string
  artist: string
  /** Seconds, as the service says. */
  duration: number
  source: TrackSource
}

export interface DownloadProgress {
  downloaded: number
  total: number
}

export type EngineState = 'idle' | 'loading' | 'ready' | 'error'

/** The player engine's flags and current entry; idle while logged out. */
export interface PlayerState {
  engineState: EngineState
  engineError: string | null
  isPlaying: boolean
  isLoading: boolean
  isPlayingEvent: boolean
  currentTrack: Track | null
  /** Names the rotation entry that plays: every queue row with this key holds it. */
  currentKey: string | null
  /** 0..1 */
  musicVolume: number
  isMuted: boolean
  shuffle: boolean
  queueDialogOpen: boolean
  selectedPlaylistId: string | null
  /** Set only while files are being downloaded. */
  downloadProgress: DownloadProgress | null
  /** The rotation comes from the saved load: the service could not be reached. */
  fromCache: boolean
  /** Files the rotation and the events need that are not on disk yet. */
  missingFiles: number
}

/** Seconds; pushed alone, about four times a second while playing. */
export interface PositionState {
  position: number
  duration: number
}

/** Whether the window can be seen: shown, not minimised, not on another workspace. Always true in serve mode. */
export interface WindowState {
  visible: boolean
}

export interface PlaylistSummary {
  id: string
  name: string
}

export interface PlaylistsState {
  playlists: PlaylistSummary[]
}

export interface QueueEntry {
  /** Names one rotation entry; every occurrence of a repeated event has the same key. */
  key: string
  track: Track
}

/** The selected playlist's part of the rotation, in order. */
export interface QueueState {
  playlistId: string | null
  entries: QueueEntry[]
}

/** The kept settings, as the core reads them. */
export interface SettingsState {
  /** The player starts with the desktop session: its autostart entry is there. */
  autostart: boolean
  /** The sound output chosen by name; empty is the system's default output. */
  output: string
  /** The sound outputs present, by name, as last listed (at start and when the dialog opens). */
  outputs: string[]
  /** The chosen output is missing: the system's default output plays instead. */
  outputMissing: boolean
}

type NoArgs = Record<string, never>
interface Size {
  width: number
  height: number
}

/** Every core action the view may call: its arguments and its answer. */
export interface Calls {
  'view.ready': {
    args: NoArgs
    result: {
      session: SessionState
      player: PlayerState
      position: PositionState
      playlists: PlaylistsState
      queue: QueueState
      settings: SettingsState
      /** Absent from a core that does not tell it: the window counts as seen. */
      window?: WindowState
    }
  }
  'session.login': { args: { email: string; password: string; keep?: boolean }; result: boolean }
  'session.logout': { args: NoArgs; result: null }
  'window.setMinSize': { args: Size; result: null }
  'window.setSize': { args: Size; result: null }
  'window.setResizable': { args: { resizable: boolean }; result: null }
  'window.center': { args: NoArgs; result: null }
  'player.togglePlay': { args: NoArgs; result: null }
  'player.skip': { args: NoArgs; result: null }
  'player.back': { args: NoArgs; result: null }
  'player.seek': { args: { seconds: number }; result: null }
  /** The level is clamped to 0..1. */
  'player.setMusicVolume': { args: { level: number }; result: null }
  'player.toggleMute': { args: NoArgs; result: null }
  'player.toggleShuffle': { args: NoArgs; result: null }
  /** Only changes which playlist the queue lists; null lists none. */
  'player.selectPlaylist': { args: { playlistId: string | null }; result: null }
  /** An unknown playlist is ignored. */
  'player.playPlaylist': { args: { playlistId: string }; result: null }
  'player.openQueueDialog': { args: NoArgs; result: null }
  'player.closeQueueDialog': { args: NoArgs; result: null }
  /** Answers once the calling is queued; rejects with the message the dialog shows. */
  'calling.announce': { args: { text: string }; result: null }
  /** Writes or removes the autostart entry; rejects with the message the dialog shows. */
  'settings.setAutostart': { args: { on: boolean }; result: null }
  /** Reads the settings again (the entry may have been changed by hand) and lists the outputs afresh. */
  'settings.refresh': { args: NoArgs; result: null }
  /** Plays through the output of that name ('' is the system's default); rejects with the message the dialog shows. */
  'settings.setOutput': { args: { name: string }; result: null }
}

export type CallName = keyof Calls

/** Every state the core pushes, by topic; each is pushed only when it changed. */
export interface Topics {
  session: SessionState
  navigate: { path: string }
  reload: { path: string }
  player: PlayerState
  position: PositionState
  playlists: PlaylistsState
  queue: QueueState
  settings: SettingsState
  window: WindowState
}

export type TopicName = keyof Topics

export interface Request {
  id: number
  call: string
  args: object
}

export type Answer = { id: number; ok: unknown } | { id: number; error: string }

export interface Push {
  topic: string
  state: unknown
}

/** A way to reach the core: one answer per request, pushes as they come. */
export interface Transport {
  send(request: Request): Promise<Answer>
  listen(onPush: (push: Push) => void): void
}
