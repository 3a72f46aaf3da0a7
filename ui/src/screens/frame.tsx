// The page's frame: routes, start-up against the core, and the pushes that
// move the view.
import { Navigate, RouterProvider, type DataRouter, type RouteObject } from 'react-router'
import { failureText, type Bridge } from '../bridge/client'
import { FrameContext, createFrameStores, type FrameStores } from './frame-context'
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
export function startFrame(bridge: Bridge, router: DataRouter, reload: (path: string) => void): FrameStores {
  const stores = createFrameStores()
  bridge.subscribe('session', stores.session.set)
  bridge.subscribe('player', stores.player.set)
  bridge.subscribe('position', stores.position.set)
  bridge.subscribe('playlists', stores.playlists.set)
  bridge.subscribe('queue', stores.queue.set)
  bridge.subscribe('settings', stores.settings.set)
  bridge.subscribe('navigate', ({ path }) => void router.navigate(path, { replace: true }))
  bridge.subscribe('reload', ({ path }) => reload(path))
  bridge.call('view.ready').then(
    (snapshot) => {
      stores.session.set(snapshot.session)
      stores.player.set(snapshot.player)
      stores.position.set(snapshot.position)
      stores.playlists.set(snapshot.playlists)
      stores.queue.set(snapshot.queue)
      stores.settings.set(snapshot.settings)
    },
    // Without the snapshot the session would stay loading and the login form
    // disabled: show why instead, and let the operator try.
    (failure: unknown) => stores.session.set({ ...stores.session.get(), loading: false, error: failureText(failure) }),
  )
  return stores
}

export function Frame({ bridge, stores, router }: { bridge: Bridge; stores: FrameStores; router: DataRouter }) {
  return (
    <FrameContext value={{ bridge, stores }}>
      <RouterProvider router={router} />
    </FrameContext>
  )
}
