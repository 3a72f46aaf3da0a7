// The page's frame: routes, start-up against the core, and the pushes that
// move the view.
import { Navigate, RouterProvider, type DataRouter, type RouteObject } from 'react-router'
import { failureText, type Bridge } from '../bridge/client'
import { DrawingClockContext, createDrawingClock, type DrawingClock } from './drawing-clock'
import { FrameContext, createFrameStores, createStore, type FrameStores } from './frame-context'
import { LoginScreen } from './login/LoginScreen'
import { PlayerScreen } from './player/PlayerScreen'

// No error element: an unknown path or a failing screen gets the router's
// built-in error page.
export const routes: RouteObject[] = [
  { path: '/', element: <Navigate to="/login" /> },
  { path: '/login', element: <LoginScreen /> },
  { path: '/player', element: <PlayerScreen /> },
]

export interface FrameStart {
  stores: FrameStores
  clock: DrawingClock
}

/**
 * Tells the core that a page has started (it drops the token, so every load
 * needs a fresh login), takes its snapshot and follows its pushes from then on.
 * The view counts as seen while the core says that the window is (the desktop
 * web view does not always mark a hidden window's page hidden) and the page
 * says that it is visible (a browser's hidden tab, in serve mode).
 */
export function startFrame(bridge: Bridge, router: DataRouter, reload: (path: string) => void): FrameStart {
  const seen = createStore(true)
  const stores = createFrameStores(seen)
  const follow = () => {
    const now = stores.window.get().visible && document.visibilityState === 'visible'
    if (now !== seen.get()) seen.set(now)
  }
  stores.window.subscribe(follow)
  document.addEventListener('visibilitychange', follow)
  follow()
  const clock = createDrawingClock(seen)

  bridge.subscribe('window', stores.window.set)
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
      if (snapshot.window) stores.window.set(snapshot.window)
    },
    // Without the snapshot the session would stay loading and the login form
    // disabled: show why instead, and let the operator try.
    (failure: unknown) => stores.session.set({ ...stores.session.get(), loading: false, error: failureText(failure) }),
  )
  return { stores, clock }
}

export function Frame({ bridge, start, router }: { bridge: Bridge; start: FrameStart; router: DataRouter }) {
  return (
    <FrameContext value={{ bridge, stores: start.stores }}>
      <DrawingClockContext value={start.clock}>
        <RouterProvider router={router} />
      </DrawingClockContext>
    </FrameContext>
  )
}
