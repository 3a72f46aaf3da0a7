import { act, screen, waitFor, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { QueueEntry } from '../../bridge/protocol'
import { loggedIn, renderPlayer, track } from './player-fixture'

const playlists = { playlists: [{ id: 'p1', name: 'Manhã' }, { id: 'p2', name: 'Tarde' }] }
const song = track('s1', 'Bom Dia')
const spot = track('e1', 'Promoção do dia', 'event')
// The entry the engine makes for a calling.
const calling = track('calling-1', 'Chamada', 'event', 0)
const morningQueue = {
  playlistId: 'p1',
  entries: [
    { key: 'g1:0', track: song },
    { key: 'g1:1', track: spot },
    { key: 'g1:2', track: track('s2', 'Café') },
    { key: 'g1:1', track: spot },
  ] satisfies QueueEntry[],
}

const sidebar = () => screen.getByRole('complementary')
const queuePanel = () => screen.getByRole('region', { name: 'Queue' })
const progress = () => screen.getByRole('slider', { name: 'Playback progress' })

describe('PlayerScreen states', () => {
  it('starts empty before the session and the engine have anything', async () => {
    await renderPlayer({ session: { ...loggedIn, customer: null } })
    expect(screen.getByText('♫')).toBeInTheDocument()
    expect(within(sidebar()).getByText('Nenhuma playlist')).toBeInTheDocument()
    expect(within(queuePanel()).getByText('Selecione uma playlist')).toBeInTheDocument()
    expect(screen.getAllByText('No track selected')).toHaveLength(2)
    expect(screen.getByText('Música')).toBeInTheDocument()
    expect(progress()).toHaveAttribute('aria-valuetext', '0:00 of 0:00')
    expect(screen.queryByText(/Baixando músicas/)).not.toBeInTheDocument()
  })

  it('shows the customer’s artwork and nothing of a load while preferences hold no playlist', async () => {
    await renderPlayer()
    expect(screen.getByText('PA')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Play' })).toBeEnabled()
    expect(screen.queryByRole('status')).not.toBeInTheDocument()
  })

  it('lists the playlists while loading, with a spinner and the download line, and none selected', async () => {
    const { pushPlayer } = await renderPlayer({ playlists, player: { engineState: 'loading', isLoading: true } })
    expect(screen.getByRole('button', { name: 'Loading' })).toBeDisabled()
    expect(within(sidebar()).getAllByRole('listitem').map((row) => row.textContent)).toEqual(['Manhã', 'Tarde'])
    expect(within(queuePanel()).getByText('Selecione uma playlist')).toBeInTheDocument()
    expect(screen.queryByText(/Baixando músicas/)).not.toBeInTheDocument()

    pushPlayer({ engineState: 'loading', isLoading: true, downloadProgress: { downloaded: 3, total: 10 } })
    expect(screen.getByText('Baixando músicas\u2026 3/10')).toBeInTheDocument()
    pushPlayer({ engineState: 'ready', isLoading: true, selectedPlaylistId: 'p1' })
    expect(screen.queryByText(/Baixando músicas/)).not.toBeInTheDocument()
    // The first track is loading: spinners on the play button and in the browser.
    expect(within(queuePanel()).getByRole('status', { name: 'Loading' })).toBeInTheDocument()
    expect(within(sidebar()).getByText('Manhã').closest('li')).toHaveAttribute('aria-current', 'true')
  })

  it('marks every row of the entry that plays in the selected playlist', async () => {
    await renderPlayer({
      playlists,
      queue: morningQueue,
      player: { engineState: 'ready', selectedPlaylistId: 'p1', currentTrack: spot, currentKey: 'g1:1' },
    })
    expect(within(queuePanel()).getByRole('heading', { name: 'Manhã' })).toBeInTheDocument()
    expect(within(queuePanel()).getByText('4 faixas')).toBeInTheDocument()
    const marked = within(queuePanel())
      .getAllByRole('listitem')
      .filter((row) => row.getAttribute('aria-current') === 'true')
    expect(marked.map((row) => row.textContent)).toEqual([
      'Promoção do diaPromoção do dia artist3:20',
      'Promoção do diaPromoção do dia artist3:20',
    ])
  })

  it('does not show the previous playlist’s tracks under a newly selected one', async () => {
    const { push } = await renderPlayer({
      playlists,
      queue: morningQueue,
      player: { engineState: 'ready', selectedPlaylistId: 'p2' },
    })
    expect(within(queuePanel()).getByRole('heading', { name: 'Tarde' })).toBeInTheDocument()
    expect(within(queuePanel()).getByText('Carregando faixas...')).toBeInTheDocument()

    push('queue', { playlistId: 'p2', entries: [{ key: 'g1:9', track: song }] })
    expect(within(queuePanel()).getByText('1 faixa')).toBeInTheDocument()
  })

  it.each([
    ['music', 'Música', 'Bom Dia', false, { currentTrack: song }],
    ['a rotation event', 'Evento', 'Promoção do dia', true, { currentTrack: spot }],
    ['a calling', 'Evento Programado', 'Chamada', true, { currentTrack: calling, isPlayingEvent: true }],
    ['an interruption, music', 'Evento Programado', 'Bom Dia', true, { currentTrack: song, isPlayingEvent: true }],
  ])('while %s plays: badge %s, title %s, blocked %s', async (_, badge, title, blocked, player) => {
    await renderPlayer({ player: { engineState: 'ready', isPlaying: true, ...player } })
    expect(screen.getByText(badge)).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument()
    for (const name of ['Previous track', 'Pause', 'Next track']) {
      expect(screen.getByRole('button', { name }).getAttribute('aria-disabled') === 'true').toBe(blocked)
    }
    // Never blocked by an event.
    for (const name of ['Toggle shuffle', 'Mute', 'Chamada', 'Modo compacto', 'Logout']) {
      expect(screen.getByRole('button', { name })).toBeEnabled()
    }
  })

  it('shows a failed start as nothing playing and nothing selected', async () => {
    await renderPlayer({ playlists, player: { engineState: 'error', engineError: 'Network Error' } })
    expect(within(queuePanel()).getByText('Selecione uma playlist')).toBeInTheDocument()
    expect(screen.getAllByText('No track selected')).toHaveLength(2)
    expect(screen.getByRole('button', { name: 'Play' })).toBeEnabled()
    expect(screen.queryByText('Network Error')).not.toBeInTheDocument()
  })

  it('gives the volume control the level as a whole percent', async () => {
    await renderPlayer({ player: { musicVolume: 0.456 } })
    expect(screen.getByRole('slider', { name: 'Volume' })).toHaveAttribute('aria-valuenow', '46')
  })
})

describe('PlayerScreen actions', () => {
  const ready = {
    playlists,
    queue: morningQueue,
    position: { position: 10, duration: 200 },
    player: {
      engineState: 'ready' as const,
      isPlaying: true,
      selectedPlaylistId: 'p1',
      currentTrack: song,
      currentKey: 'g1:0',
    },
  }

  it('sends each control’s action to the player', async () => {
    const { user, calls } = await renderPlayer(ready)
    await user.click(screen.getByRole('button', { name: 'Pause' }))
    await user.click(screen.getByRole('button', { name: 'Previous track' }))
    await user.click(screen.getByRole('button', { name: 'Next track' }))
    await user.click(screen.getByRole('button', { name: 'Toggle shuffle' }))
    await user.click(screen.getByRole('button', { name: 'Mute' }))
    act(() => screen.getByRole('slider', { name: 'Volume' }).focus())
    await user.keyboard('{ArrowLeft}')
    act(() => progress().focus())
    await user.keyboard('{End}')
    expect(calls('player.')).toEqual([
      ['player.togglePlay', {}],
      ['player.back', {}],
      ['player.skip', {}],
      ['player.toggleShuffle', {}],
      ['player.toggleMute', {}],
      ['player.setMusicVolume', { level: 0.79 }],
      ['player.seek', { seconds: 200 }],
    ])
  })

  it('selects a playlist by its sidebar row and the browser’s ways back', async () => {
    const { user, calls } = await renderPlayer(ready)
    await user.click(within(sidebar()).getByText('Tarde'))
    await user.click(within(queuePanel()).getByRole('button', { name: 'Back' }))
    await user.click(within(queuePanel()).getByRole('button', { name: 'Voltar para playlists' }))
    expect(calls('player.')).toEqual([
      ['player.selectPlaylist', { playlistId: 'p2' }],
      ['player.selectPlaylist', { playlistId: null }],
      ['player.selectPlaylist', { playlistId: null }],
    ])
  })

  it('plays a playlist from its sidebar row without also selecting it, then closes the queue dialog', async () => {
    const { user, calls } = await renderPlayer(ready)
    await user.click(within(sidebar()).getByRole('button', { name: 'Tocar Tarde' }))
    expect(calls('player.')).toEqual([
      ['player.playPlaylist', { playlistId: 'p2' }],
      ['player.closeQueueDialog', {}],
    ])
  })

  it('has the desktop queue button select the playing playlist for the panel, with no dialog left open', async () => {
    const { user, calls } = await renderPlayer(ready)
    await user.click(screen.getByRole('button', { name: 'Open queue' }))
    expect(calls('player.')).toEqual([
      ['player.openQueueDialog', {}],
      ['player.closeQueueDialog', {}],
    ])
  })

  it('logs out through the session', async () => {
    const { user, calls } = await renderPlayer(ready)
    await user.click(screen.getByRole('button', { name: 'Logout' }))
    expect(calls('session.')).toEqual([['session.logout', {}]])
  })

  it('leaves a refused action to the core’s log and goes on', async () => {
    const error = vi.spyOn(console, 'error')
    const { user, calls } = await renderPlayer({
      ...ready,
      handlers: {
        'player.skip': () => {
          throw new Error('args must be an object')
        },
      },
    })
    await user.click(screen.getByRole('button', { name: 'Next track' }))
    await user.click(screen.getByRole('button', { name: 'Pause' }))
    expect(calls('player.')).toEqual([
      ['player.skip', {}],
      ['player.togglePlay', {}],
    ])
    expect(error).not.toHaveBeenCalled()
  })

  it('makes a calling through the core and shows its refusal unchanged', async () => {
    const announced: unknown[] = []
    const { user } = await renderPlayer({
      ...ready,
      handlers: {
        'calling.announce': (args) => {
          announced.push(args)
          if (announced.length === 1) throw new Error('Request failed with status code 503')
          return null
        },
      },
    })
    await user.click(screen.getByRole('button', { name: 'Chamada' }))
    const dialog = screen.getByRole('dialog', { name: 'Criar chamada' })
    await user.type(within(dialog).getByRole('textbox'), ' Atenção, clientes ')
    await user.click(within(dialog).getByRole('button', { name: 'Anunciar' }))
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(/^Request failed with status code 503$/)

    await user.click(within(dialog).getByRole('button', { name: 'Anunciar' }))
    expect(announced).toEqual([{ text: 'Atenção, clientes' }, { text: 'Atenção, clientes' }])
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
  })
})

describe('PlayerScreen view mode', () => {
  const sequence = (width: number, height: number, resizable: boolean) => [
    ['window.setMinSize', { width: 400, height: 760 }],
    ['window.setResizable', { resizable: true }],
    ['window.setSize', { width, height }],
    ['window.setResizable', { resizable }],
    ['window.center', {}],
  ]

  it('opens in desktop, shaping the window for it, and switches both ways', async () => {
    const { user, calls, forget } = await renderPlayer()
    expect(calls('window.')).toEqual(sequence(1300, 700, true))
    forget()

    await user.click(screen.getByRole('button', { name: 'Modo compacto' }))
    expect(screen.queryByRole('complementary')).not.toBeInTheDocument()
    expect(calls('window.')).toEqual(sequence(400, 760, false))
    forget()

    await user.click(screen.getByRole('button', { name: 'Toggle view mode' }))
    expect(screen.getByRole('complementary')).toBeInTheDocument()
    expect(calls('window.')).toEqual(sequence(1300, 700, true))
  })

  it('stops the sequence silently at a failing step and keeps the new layout', async () => {
    const error = vi.spyOn(console, 'error')
    let failures = 1
    const { user, calls, forget } = await renderPlayer({
      handlers: {
        'window.setSize': () => {
          if (failures-- > 0) throw new Error('no window')
          return null
        },
      },
    })
    expect(calls('window.')).toEqual(sequence(1300, 700, true).slice(0, 3))
    forget()

    await user.click(screen.getByRole('button', { name: 'Modo compacto' }))
    expect(screen.getByRole('button', { name: 'Toggle view mode' })).toBeInTheDocument()
    expect(calls('window.')).toEqual(sequence(400, 760, false))
    expect(error).not.toHaveBeenCalled()
  })

  it('opens in desktop again after leaving in compact', async () => {
    const first = await renderPlayer()
    await first.user.click(screen.getByRole('button', { name: 'Modo compacto' }))
    first.unmount()

    const second = await renderPlayer()
    expect(screen.getByRole('complementary')).toBeInTheDocument()
    expect(second.calls('window.')).toEqual(sequence(1300, 700, true))
  })
})

describe('PlayerScreen compact layout', () => {
  const compactStart = {
    engineState: 'ready' as const,
    selectedPlaylistId: 'p1',
    currentTrack: song,
    currentKey: 'g1:0',
  }

  async function renderCompact(player = {}) {
    const view = await renderPlayer({ playlists, queue: morningQueue, player: { ...compactStart, ...player } })
    await view.user.click(screen.getByRole('button', { name: 'Modo compacto' }))
    view.forget()
    return view
  }

  it('opens the queue through the engine and shows it while the engine says so', async () => {
    const { user, calls, pushPlayer } = await renderCompact()
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Open queue' }))
    expect(calls('player.')).toEqual([['player.openQueueDialog', {}]])
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()

    pushPlayer({ ...compactStart, queueDialogOpen: true })
    const dialog = screen.getByRole('dialog', { name: 'Queue' })
    expect(within(dialog).getByRole('heading', { name: 'Manhã' })).toBeInTheDocument()
    expect(within(dialog).getAllByRole('listitem')[0]).toHaveAttribute('aria-current', 'true')
    // What lies under it is out of reach.
    expect(screen.queryByRole('button', { name: 'Toggle view mode' })).not.toBeInTheDocument()
  })

  it('takes the keyboard focus while open and gives it back to the queue button', async () => {
    const { user, calls, pushPlayer } = await renderCompact()
    const queueButton = screen.getByRole('button', { name: 'Open queue' })
    act(() => queueButton.focus())
    await user.keyboard('{Enter}')
    pushPlayer({ ...compactStart, queueDialogOpen: true })
    const dialog = screen.getByRole('dialog', { name: 'Queue' })
    await waitFor(() => expect(dialog).toContainElement(document.activeElement as HTMLElement))
    await user.tab()
    await user.tab()
    await user.tab()
    expect(dialog).toContainElement(document.activeElement as HTMLElement)

    await user.keyboard('{Escape}')
    expect(calls('player.')).toEqual([['player.openQueueDialog', {}], ['player.closeQueueDialog', {}]])
    pushPlayer({ ...compactStart, queueDialogOpen: false })
    await waitFor(() => expect(queueButton).toHaveFocus())
  })

  it('closes by its cross or a click on the dark layer, not by a click inside', async () => {
    const { user, calls } = await renderCompact({ queueDialogOpen: true, selectedPlaylistId: null })
    const dialog = screen.getByRole('dialog', { name: 'Queue' })
    await user.click(within(dialog).getByRole('heading', { name: 'Minhas Playlists' }))
    expect(calls('player.')).toEqual([])

    await user.click(within(dialog).getByRole('button', { name: 'Close' }))
    await user.click(document.querySelector('[data-slot="queue-overlay"]')!)
    expect(calls('player.')).toEqual([
      ['player.closeQueueDialog', {}],
      ['player.closeQueueDialog', {}],
    ])
  })

  it('plays a playlist from the dialog and closes it', async () => {
    const { user, calls } = await renderCompact({ queueDialogOpen: true, selectedPlaylistId: null })
    const dialog = screen.getByRole('dialog', { name: 'Queue' })
    const tarde = within(dialog).getAllByRole('listitem')[1]
    await user.click(within(tarde).getByRole('button', { name: 'Tocar Tarde' }))
    expect(calls('player.')).toEqual([
      ['player.playPlaylist', { playlistId: 'p2' }],
      ['player.closeQueueDialog', {}],
    ])
  })

  it('shows the calling dialog from its header', async () => {
    const { user } = await renderCompact()
    await user.click(screen.getByRole('button', { name: 'Chamada' }))
    expect(screen.getByRole('dialog', { name: 'Criar chamada' })).toBeInTheDocument()
  })
})

describe('PlayerScreen notices about the service and the files', () => {
  const offline = 'Sem conexão com o servidor — tocando o que está salvo'
  const line = () => document.querySelector('[data-slot="player-notice"]')!

  it.each(['desktop', 'compact'])('says in the %s layout when it plays what is saved and what is missing', async (mode) => {
    const { user, push, pushPlayer } = await renderPlayer({ player: { engineState: 'ready' } })
    if (mode === 'compact') await user.click(screen.getByRole('button', { name: 'Modo compacto' }))
    expect(line()).toHaveTextContent(/^$/)

    // The engine started from the saved load, or a sync could not reach the service.
    pushPlayer({ engineState: 'ready', fromCache: true, missingFiles: 3 })
    expect(line()).toHaveTextContent(offline)
    pushPlayer({ engineState: 'ready', missingFiles: 3 })
    expect(line()).toHaveTextContent(/^3 arquivos ainda não baixados$/)
    push('session', { ...loggedIn, offline: true })
    expect(line()).toHaveTextContent(offline)
    push('session', loggedIn)

    pushPlayer({ engineState: 'ready', missingFiles: 1 })
    expect(line()).toHaveTextContent(/^1 arquivo ainda não baixado$/)
    // A download under way says how far it has come instead.
    pushPlayer({ engineState: 'ready', missingFiles: 1, downloadProgress: { downloaded: 9, total: 10 } })
    expect(line()).toHaveTextContent('Baixando músicas\u2026 9/10')
    pushPlayer({ engineState: 'ready' })
    expect(line()).toHaveTextContent(/^$/)
  })
})
