import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ComponentProps } from 'react'
import { describe, expect, it, vi } from 'vitest'
import type { QueueEntry } from '../../bridge/protocol'
import { SeenClock } from '../drawing-clock-test-support'
import { track } from './player-fixture'
import { PlaylistBrowser } from './PlaylistBrowser'

const morning = { id: 'p1', name: 'Manhã' }
const evening = { id: 'p2', name: 'Noite' }
const lunch = { id: 'p3', name: 'Almoço' }

function renderBrowser(props: Partial<ComponentProps<typeof PlaylistBrowser>> = {}) {
  const handlers = { onSelectPlaylist: vi.fn(), onPlayPlaylist: vi.fn(), onClose: vi.fn() }
  render(
    <PlaylistBrowser
      playlists={[morning, evening]}
      selectedPlaylistId={null}
      queueItems={[]}
      currentKey={null}
      {...handlers}
      {...props}
    />,
    { wrapper: SeenClock },
  )
  return { ...handlers, user: userEvent.setup() }
}

describe('PlaylistBrowser list view', () => {
  it('says so when there is no playlist', () => {
    renderBrowser({ playlists: [] })
    expect(screen.getByRole('heading', { name: 'Minhas Playlists' })).toBeInTheDocument()
    expect(screen.getByText('Nenhuma playlist disponível')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: /^Tocar/ })).not.toBeInTheDocument()
  })

  it('shows a single playlist as one row that opens or plays it', async () => {
    const { user, onSelectPlaylist, onPlayPlaylist } = renderBrowser({ playlists: [morning] })
    expect(screen.getByText('1 playlist disponível')).toBeInTheDocument()
    expect(screen.getByText('Manhã')).toBeInTheDocument()

    await user.click(screen.getByRole('button', { name: 'Ver faixas' }))
    expect(onSelectPlaylist).toHaveBeenCalledExactlyOnceWith('p1')
    await user.click(screen.getByRole('button', { name: 'Tocar Manhã' }))
    expect(onPlayPlaylist).toHaveBeenCalledExactlyOnceWith('p1')
  })

  it('shows two or more playlists as tiles, each with its own play pill', async () => {
    const { user, onSelectPlaylist, onPlayPlaylist } = renderBrowser({ playlists: [morning, evening, lunch] })
    expect(screen.queryByText(/playlist disponível/)).not.toBeInTheDocument()
    const cells = screen.getAllByRole('listitem')
    expect(cells.map((cell) => within(cell).getAllByRole('button')[0])).toEqual([
      screen.getByRole('button', { name: 'Manhã' }),
      screen.getByRole('button', { name: 'Noite' }),
      screen.getByRole('button', { name: 'Almoço' }),
    ])

    await user.click(within(cells[1]).getByRole('button', { name: 'Noite' }))
    expect(onSelectPlaylist).toHaveBeenCalledExactlyOnceWith('p2')
    const play = within(cells[2]).getByRole('button', { name: 'Tocar Almoço' })
    expect(play).toHaveAttribute('title', 'Tocar playlist')
    await user.click(play)
    expect(onPlayPlaylist).toHaveBeenCalledExactlyOnceWith('p3')
  })

  it.each([[[morning]], [[morning, evening]]])('offers no play pill without a play action (%#)', (playlists) => {
    renderBrowser({ playlists, onPlayPlaylist: undefined })
    expect(screen.queryByRole('button', { name: /^Tocar/ })).not.toBeInTheDocument()
  })

  it('closes through its cross unless told to hide it', async () => {
    const { user, onClose } = renderBrowser()
    await user.click(screen.getByRole('button', { name: 'Close' }))
    expect(onClose).toHaveBeenCalledOnce()
  })

  it('has an empty left slot without the close button', () => {
    renderBrowser({ showCloseButton: false })
    expect(screen.queryByRole('button', { name: 'Close' })).not.toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Back' })).not.toBeInTheDocument()
  })
})

describe('PlaylistBrowser track view', () => {
  const song = (key: string, title: string): QueueEntry => ({ key, track: track(`t-${title}`, title) })
  const spot: QueueEntry = { key: 'g1:3', track: track('e1', 'Promoção do dia', 'event') }

  it.each([
    [0, '0 faixas'],
    [1, '1 faixa'],
    [2, '2 faixas'],
    [12, '12 faixas'],
  ])('counts %i entries as "%s"', (count, caption) => {
    const queueItems = Array.from({ length: count }, (_, index) => song(`g1:${index}`, `Faixa ${index}`))
    renderBrowser({ selectedPlaylistId: 'p1', queueItems })
    expect(screen.getByText(caption)).toBeInTheDocument()
  })

  it('waits with a spinner while the selected playlist has no entries', () => {
    renderBrowser({ selectedPlaylistId: 'p1' })
    expect(screen.getByText('Carregando faixas...')).toBeInTheDocument()
    expect(screen.queryByRole('listitem')).not.toBeInTheDocument()
  })

  it('lists the entries in order with their durations and leads back to the list', async () => {
    const { user, onSelectPlaylist } = renderBrowser({
      selectedPlaylistId: 'p2',
      queueItems: [{ key: 'g1:0', track: track('t1', 'Bom Dia', 'music', 65.9) }, spot],
    })
    expect(screen.getByRole('heading', { name: 'Noite' })).toBeInTheDocument()
    const rows = screen.getAllByRole('listitem')
    expect(rows.map((row) => row.textContent)).toEqual([
      'Bom DiaBom Dia artist1:05',
      'Promoção do diaPromoção do dia artist3:20',
    ])
    expect(screen.queryByRole('button', { name: 'Close' })).not.toBeInTheDocument()

    await user.click(screen.getByRole('button', { name: 'Back' }))
    await user.click(screen.getByRole('button', { name: 'Voltar para playlists' }))
    expect(onSelectPlaylist.mock.calls).toEqual([[null], [null]])
  })

  it('marks every occurrence of the entry that plays, by its key', () => {
    renderBrowser({
      selectedPlaylistId: 'p1',
      queueItems: [song('g1:0', 'Um'), spot, song('g1:2', 'Dois'), spot, song('g1:4', 'Três')],
      currentKey: 'g1:3',
    })
    const current = screen.getAllByRole('listitem').filter((row) => row.getAttribute('aria-current') === 'true')
    expect(current).toHaveLength(2)
    current.forEach((row) => expect(row).toHaveTextContent('Promoção do dia'))
  })

  it('marks only the entry with the key, not others of the same track', () => {
    const first = { key: 'g1:0', track: track('same', 'Repetida') }
    const again = { key: 'g1:5', track: track('same', 'Repetida') }
    renderBrowser({ selectedPlaylistId: 'p1', queueItems: [first, again], currentKey: 'g1:5' })
    const [one, two] = screen.getAllByRole('listitem')
    expect(one).not.toHaveAttribute('aria-current')
    expect(two).toHaveAttribute('aria-current', 'true')
  })

  it('marks nothing while an entry outside the list plays', () => {
    renderBrowser({ selectedPlaylistId: 'p1', queueItems: [song('g1:0', 'Um'), spot], currentKey: 'calling' })
    screen.getAllByRole('listitem').forEach((row) => expect(row).not.toHaveAttribute('aria-current'))
  })

  it('shows only a spinner in its body while loading', () => {
    renderBrowser({ selectedPlaylistId: 'p1', queueItems: [song('g1:0', 'Um')], loading: true })
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument()
    expect(screen.queryByText('1 faixa')).not.toBeInTheDocument()
    expect(screen.queryByRole('listitem')).not.toBeInTheDocument()
    // The header and the way back stay.
    expect(screen.getByRole('button', { name: 'Voltar para playlists' })).toBeInTheDocument()
  })
})
