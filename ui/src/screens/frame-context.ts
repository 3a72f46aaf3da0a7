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
  WindowState,
} from '../bridge/protocol'

/** A value and the news of its changes. */
export interface Readable<T> {
  get: () => T
  /** Returns the function that removes the listener. */
  subscribe: (listener: () => void) => () => void
}

export interface Store<T> extends Readable<T> {
  set: (value: T) => void
}

/**
 * With a gate, a store keeps every value it is given but tells its listeners
 * only while the gate is open, and once when it opens if the value changed
 * meanwhile: nothing is drawn for a state nobody can see.
 */
export function createStore<T>(initial: T, gate?: Readable<boolean>): Store<T> {
  let value = initial
  let untold = false
  const listeners = new Set<() => void>()
  const tell = () => {
    untold = false
    listeners.forEach((listener) => listener())
  }
  gate?.subscribe(() => {
    if (untold && gate.get()) tell()
  })
  return {
    get: () => value,
    set(next) {
      value = next
      if (gate && !gate.get()) untold = true
      else tell()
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
export const defaultSettings: SettingsState = { autostart: false, output: '', outputs: [], outputMissing: false }
// A core that does not tell the window's state has it seen.
export const shownWindow: WindowState = { visible: true }

interface TopicStates {
  session: SessionState
  player: PlayerState
  position: PositionState
  playlists: PlaylistsState
  queue: QueueState
  settings: SettingsState
}

type TopicStores = { [T in keyof TopicStates]: Store<TopicStates[T]> }
export type FrameStores = TopicStores & { window: Store<WindowState> }

/** The topics' stores, which hold their news while `seen` is false. */
export function createFrameStores(seen: Readable<boolean>): FrameStores {
  return {
    session: createStore(startingSession, seen),
    player: createStore(idlePlayer, seen),
    position: createStore(idlePosition, seen),
    playlists: createStore(noPlaylists, seen),
    queue: createStore(emptyQueue, seen),
    settings: createStore(defaultSettings, seen),
    window: createStore(shownWindow),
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
  const stores: TopicStores = useFrame().stores
  const store: Store<TopicStates[T]> = stores[topic]
  return useSyncExternalStore(store.subscribe, store.get)
}

export const useSession = (): SessionState => useTopic('session')
export const usePlayer = (): PlayerState => useTopic('player')
/** Changes about four times a second while playing: drawn by the drawing clock, never through a redraw. */
export const usePositionStore = (): Readable<PositionState> => useFrame().stores.position
export const usePlaylists = (): PlaylistsState => useTopic('playlists')
export const useQueue = (): QueueState => useTopic('queue')
export const useSettings = (): SettingsState => useTopic('settings')
