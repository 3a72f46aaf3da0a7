// What every screen gets from the frame: the bridge for its actions and the
// session state that the core pushes.
import { createContext, use, useSyncExternalStore } from 'react'
import type { Bridge } from '../bridge/client'
import type { SessionState } from '../bridge/protocol'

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
}

export interface FrameServices {
  bridge: Bridge
  session: Store<SessionState>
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

export function useSession(): SessionState {
  const { session } = useFrame()
  return useSyncExternalStore(session.subscribe, session.get)
}
