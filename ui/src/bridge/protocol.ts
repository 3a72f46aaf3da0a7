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
}

type NoArgs = Record<string, never>
interface Size {
  width: number
  height: number
}

/** Every core action the view may call: its arguments and its answer. */
export interface Calls {
  'view.ready': { args: NoArgs; result: { session: SessionState } }
  'session.login': { args: { email: string; password: string }; result: boolean }
  'session.logout': { args: NoArgs; result: null }
  'window.setMinSize': { args: Size; result: null }
  'window.setSize': { args: Size; result: null }
  'window.setResizable': { args: { resizable: boolean }; result: null }
  'window.center': { args: NoArgs; result: null }
}

export type CallName = keyof Calls

/** Every state the core pushes, by topic. */
export interface Topics {
  session: SessionState
  navigate: { path: string }
  reload: { path: string }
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
