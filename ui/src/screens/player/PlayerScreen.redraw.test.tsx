import { act, screen } from '@testing-library/react'
import type { ComponentProps } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { STEP_MS } from '../drawing-clock'
import { idlePlayer } from '../frame-context'
import { renderPlayer, track } from './player-fixture'

// Each control is drawn through a counting stand-in that is not memoised
// itself, so the counts tell how often the screen part holding it redraws.
const renders = vi.hoisted(() => ({ browser: 0, trackInfo: 0, transport: 0, progress: 0 }))

vi.mock('./PlaylistBrowser', async (importOriginal) => {
  const { createElement } = await import('react')
  const { PlaylistBrowser } = await importOriginal<typeof import('./PlaylistBrowser')>()
  return {
    PlaylistBrowser: (props: ComponentProps<typeof PlaylistBrowser>) => {
      renders.browser += 1
      return createElement(PlaylistBrowser, props)
    },
  }
})
vi.mock('./TrackInfo', async (importOriginal) => {
  const { createElement } = await import('react')
  const { TrackInfo } = await importOriginal<typeof import('./TrackInfo')>()
  return {
    TrackInfo: (props: ComponentProps<typeof TrackInfo>) => {
      renders.trackInfo += 1
      return createElement(TrackInfo, props)
    },
  }
})
vi.mock('./TransportControls', async (importOriginal) => {
  const { createElement } = await import('react')
  const { TransportControls } = await importOriginal<typeof import('./TransportControls')>()
  return {
    TransportControls: (props: ComponentProps<typeof TransportControls>) => {
      renders.transport += 1
      return createElement(TransportControls, props)
    },
  }
})
vi.mock('./PlaybackProgress', async (importOriginal) => {
  const { createElement } = await import('react')
  const { PlaybackProgress } = await importOriginal<typeof import('./PlaybackProgress')>()
  return {
    PlaybackProgress: (props: ComponentProps<typeof PlaybackProgress>) => {
      renders.progress += 1
      return createElement(PlaybackProgress, props)
    },
  }
})

const song = track('s1', 'Bom Dia')
const playing = {
  ...idlePlayer,
  engineState: 'ready' as const,
  isPlaying: true,
  selectedPlaylistId: 'p1',
  currentTrack: song,
  currentKey: 'g1:0',
}

async function renderPlaying() {
  const view = await renderPlayer({
    playlists: { playlists: [{ id: 'p1', name: 'Manhã' }] },
    queue: { playlistId: 'p1', entries: [{ key: 'g1:0', track: song }] },
    position: { position: 0, duration: 200 },
    player: playing,
  })
  Object.assign(renders, { browser: 0, trackInfo: 0, transport: 0, progress: 0 })
  return view
}

describe('PlayerScreen redraws', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('redraws nothing for a position update: the drawing clock moves the progress', async () => {
    const { push } = await renderPlaying()
    for (const position of [0.25, 0.5, 0.75, 1]) push('position', { position, duration: 200 })
    push('position', { position: 61, duration: 200 })

    expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '1:01 of 3:20')
    expect(renders).toEqual({ browser: 0, trackInfo: 0, transport: 0, progress: 0 })
  })

  it('leaves the queue and the track alone when only the play state changes', async () => {
    const { push } = await renderPlaying()
    // A fresh copy of the same track, as every push brings.
    push('player', { ...playing, isPlaying: false, currentTrack: { ...song, source: { ...song.source } } })

    expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument()
    // The player bar holds the transport and so redraws, with its own line of
    // track info; the centre's track info and the queue stay as they were.
    expect(renders).toEqual({ browser: 0, trackInfo: 1, transport: 1, progress: 0 })
  })
})

// Hides the page as a browser does for a tab behind another.
function setPageVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('PlayerScreen while nobody can see it', () => {
  afterEach(() => {
    setPageVisibility('visible')
    vi.useRealTimers()
  })

  it.each([
    ['the core says the window is not seen', (visible: boolean) => ({ window: { visible } })],
    ['the page is hidden', (visible: boolean) => ({ page: visible ? ('visible' as const) : ('hidden' as const) })],
  ])('when %s, keeps the pushes without drawing them; seen again, draws them in its first frame', async (_, seen) => {
    vi.useFakeTimers()
    const { push } = await renderPlaying()
    act(() => {
      vi.advanceTimersByTime(STEP_MS + 20)
    })
    const slider = screen.getByRole('slider', { name: 'Playback progress' })
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    // The current row's bars, which step.
    const bars = document.querySelector<HTMLElement>('[style*="--wave-time"]')
    const waveTime = bars?.style.getPropertyValue('--wave-time')
    expect(waveTime).toMatch(/s$/)
    const show = (visible: boolean) => {
      const change = seen(visible)
      if ('window' in change) push('window', change.window)
      else act(() => setPageVisibility(change.page))
    }

    show(false)
    push('position', { position: 61, duration: 200 })
    push('player', { ...playing, currentTrack: track('s2', 'Boa Tarde'), currentKey: 'g1:1' })
    act(() => {
      vi.advanceTimersByTime(2000)
    })
    // No frame, no step, no redraw: what was drawn stays.
    expect(vi.getTimerCount()).toBe(0)
    expect(renders).toEqual({ browser: 0, trackInfo: 0, transport: 0, progress: 0 })
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    expect(bars?.style.getPropertyValue('--wave-time')).toBe(waveTime)
    expect(screen.queryByRole('heading', { name: 'Boa Tarde' })).toBeNull()

    // The same task draws: the next rendering update shows the current state.
    show(true)
    expect(slider).toHaveAttribute('aria-valuenow', '61')
    expect(screen.getByRole('heading', { name: 'Boa Tarde' })).toBeInTheDocument()
  })
})
