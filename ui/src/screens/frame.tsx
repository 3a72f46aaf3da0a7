// The page's frame: routes, start-up against the core, and the pushes that
// move the view.
import { Navigate, RouterProvider, type DataRouter, type RouteObject } from 'react-router'
import type { Bridge } from '../bridge/client'
import type { SessionState } from '../bridge/protocol'
import { FrameContext, createStore, startingSession, type Store } from './frame-context'
import { LoginScreen } from './login/LoginScreen'
import { PlayerScreen } from './player/PlayerScreen'

// No error element: an unknown path or a failing screen gets the router's
// built-in error page.
export const routes: RouteObject[] = [
  { path: '/', element: <Navigate to="/login" /> },
  { path: '/login', element: <LoginScreen /> },
  { path: '/player', element: <PlayerScreen /> },
]

/**
 * Tells the core that a page has started (it drops the token, so every load
 * needs a fresh login), takes its snapshot and follows its pushes from then on.
 */
export function startFrame(bridge: Bridge, router: DataRouter, reload: (path: string) => void): Store<SessionState> {
  const session = createStore(startingSession)
  bridge.subscribe('session', session.set)
  bridge.subscribe('navigate', ({ path }) => void router.navigate(path, { replace: true }))
  bridge.subscribe('reload', ({ path }) => reload(path))
  bridge.call('view.ready').then(
    (snapshot) => session.set(snapshot.session),
    (error: unknown) => console.error('the core did not answer the page start:', error),
  )
  return session
}

export function Frame({ bridge, session, router }: { bridge: Bridge; session: Store<SessionState>; router: DataRouter }) {
  return (
    <FrameContext value={{ bridge, session }}>
      <RouterProvider router={router} />
    </FrameContext>
  )
}
