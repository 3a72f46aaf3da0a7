// What every screen gets from the frame: the bridge for its actions and the
// states that the core pushes, one store per topic, so that a screen part
// redraws only for the topics it reads.
import { createContext, use, useSyncExternalStore } from 'react'
import type { Bridge } from '../bridge/client'
import type {
  PlayerState,
  PlaylistsState,
  PositionState,
  QueueState,
  SessionState,
  SettingsState,
} from '../bridge/protocol'

export interface Store<T> {
  get: () => T
  set: (value: T) => void
  subscribe: (listener: () => void) => () => void
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial
  const listeners = new Set<() => void>()
  return {
    get: () => value,
    set(next) {
      value = next
      listeners.forEach((listener) => listener())
    },
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

// Until the core has answered the page's start, the session counts as loading,
// which keeps the login form disabled.
export const startingSession: SessionState = {
  isAuthenticated: false,
  loading: true,
  error: null,
  customer: null,
  hasPreferences: false,
  offline: false,
}

// The core's idle states, shown until its snapshot arrives.
export const idlePlayer: PlayerState = {
  engineState: 'idle',
  engineError: null,
  isPlaying: false,
  isLoading: false,
  isPlayingEvent: false,
  currentTrack: null,
  currentKey: null,
  musicVolume: 0.8,
  isMuted: false,
  shuffle: false,
  queueDialogOpen: false,
  selectedPlaylistId: null,
  downloadProgress: null,
  fromCache: false,
  missingFiles: 0,
}
export const idlePosition: PositionState = { position: 0, duration: 0 }
export const noPlaylists: PlaylistsState = { playlists: [] }
export const emptyQueue: QueueState = { playlistId: null, entries: [] }
export const defaultSettings: SettingsState = { autostart: false }

interface TopicStates {
  session: SessionState
  player: PlayerState
  position: PositionState
  playlists: PlaylistsState
  queue: QueueState
  settings: SettingsState
}

export type FrameStores = { [T in keyof TopicStates]: Store<TopicStates[T]> }

export function createFrameStores(): FrameStores {
  return {
    session: createStore(startingSession),
    player: createStore(idlePlayer),
    position: createStore(idlePosition),
    playlists: createStore(noPlaylists),
    queue: createStore(emptyQueue),
    settings: createStore(defaultSettings),
  }
}

export interface FrameServices {
  bridge: Bridge
  stores: FrameStores
}

export const FrameContext = createContext<FrameServices | null>(null)

function useFrame(): FrameServices {
  const services = use(FrameContext)
  if (!services) throw new Error('a screen was drawn outside the frame')
  return services
}

export function useBridge(): Bridge {
  return useFrame().bridge
}

function useTopic<T extends keyof TopicStates>(topic: T): TopicStates[T] {
  const store: Store<TopicStates[T]> = useFrame().stores[topic]
  return useSyncExternalStore(store.subscribe, store.get)
}

export const useSession = (): SessionState => useTopic('session')
export const usePlayer = (): PlayerState => useTopic('player')
/** Changes about four times a second while playing: read it only where the position is shown. */
export const usePosition = (): PositionState => useTopic('position')
export const usePlaylists = (): PlaylistsState => useTopic('playlists')
export const useQueue = (): QueueState => useTopic('queue')
export const useSettings = (): SettingsState => useTopic('settings')
