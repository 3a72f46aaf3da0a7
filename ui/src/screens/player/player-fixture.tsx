// The player screen in the real frame, against a core faked call by call:
// a snapshot to start from, pushes from the test, and every request kept.
import { act, render } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createMemoryRouter } from 'react-router'
import { createBridge } from '../../bridge/client'
import { fakeTransport } from '../../bridge/fake-transport'
import type {
  PlayerState,
  PlaylistsState,
  PositionState,
  QueueState,
  SessionState,
  SettingsState,
  Track,
} from '../../bridge/protocol'
import { Frame, routes, startFrame } from '../frame'
import { defaultSettings, emptyQueue, idlePlayer, idlePosition, noPlaylists } from '../frame-context'
import './slider-test-support'

export const loggedIn: SessionState = {
  isAuthenticated: true,
  loading: false,
  error: null,
  customer: { id: '7', name: 'Padaria Central', logo: '' },
  hasPreferences: true,
  offline: false,
}

export function track(id: string, title: string, itemType: 'music' | 'event' = 'music', duration = 200): Track {
  return { id, title, artist: `${title} artist`, duration, source: { type: 'playlist', id, itemType } }
}

interface Start {
  session?: SessionState
  player?: Partial<PlayerState>
  position?: PositionState
  playlists?: PlaylistsState
  queue?: QueueState
  settings?: Partial<SettingsState>
  /** Replaces the answer of the named calls; every other call answers null. */
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>
}

const CALLS = [
  'session.logout',
  'window.setMinSize',
  'window.setResizable',
  'window.setSize',
  'window.center',
  'player.togglePlay',
  'player.skip',
  'player.back',
  'player.seek',
  'player.setMusicVolume',
  'player.toggleMute',
  'player.toggleShuffle',
  'player.selectPlaylist',
  'player.playPlaylist',
  'player.openQueueDialog',
  'player.closeQueueDialog',
  'calling.announce',
  'settings.setAutostart',
  'settings.refresh',
  'settings.setOutput',
]

export async function renderPlayer(start: Start = {}) {
  const snapshot = {
    session: start.session ?? loggedIn,
    player: { ...idlePlayer, ...start.player },
    position: start.position ?? idlePosition,
    playlists: start.playlists ?? noPlaylists,
    queue: start.queue ?? emptyQueue,
    settings: { ...defaultSettings, ...start.settings },
  }
  const fake = fakeTransport({
    ...Object.fromEntries(CALLS.map((name) => [name, () => null])),
    'view.ready': () => snapshot,
    ...start.handlers,
  })
  const bridge = createBridge(fake.transport)
  const router = createMemoryRouter(routes, { initialEntries: ['/player'] })
  const frame = startFrame(bridge, router, () => {})
  const user = userEvent.setup()
  const { unmount } = render(<Frame bridge={bridge} start={frame} router={router} />)
  // Lets the snapshot and the window calls of the opening settle.
  await act(async () => {})

  return {
    user,
    unmount,
    /** The requests after the start, as `[call, args]`. */
    calls: (prefix = '') =>
      fake.requests
        .filter(({ call }) => call !== 'view.ready' && call.startsWith(prefix))
        .map(({ call, args }) => [call, args]),
    forget: () => fake.requests.splice(0),
    push: (topic: string, state: unknown) => act(() => fake.push(topic, state)),
    pushPlayer: (state: Partial<PlayerState>) => act(() => fake.push('player', { ...idlePlayer, ...state })),
  }
}
