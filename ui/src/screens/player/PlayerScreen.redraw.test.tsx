import { screen } from '@testing-library/react'
import type { ComponentProps } from 'react'
import { describe, expect, it, vi } from 'vitest'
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

  it('redraws only the progress for a position update', async () => {
    const { push } = await renderPlaying()
    for (const position of [0.25, 0.5, 0.75, 1]) push('position', { position, duration: 200 })
    push('position', { position: 61, duration: 200 })

    expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '1:01 of 3:20')
    expect(renders).toEqual({ browser: 0, trackInfo: 0, transport: 0, progress: 5 })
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
