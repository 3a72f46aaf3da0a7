import { render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { TrackInfo, type DisplayTrack } from './TrackInfo'

const track: DisplayTrack = { id: 't1', title: 'Manhã de Sol', artist: 'Trio Aurora', duration: 183 }

describe('TrackInfo', () => {
  it.each([
    [undefined, 'Música'],
    ['music', 'Música'],
    ['event', 'Evento'],
    ['event_settings', 'Evento Programado'],
  ] as const)('centred with display type %j shows the badge %j above title and artist', (type, badge) => {
    render(<TrackInfo track={track} trackDisplayType={type} />)
    expect(screen.getByText(badge)).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: 'Manhã de Sol' })).toBeInTheDocument()
    expect(screen.getByText('Trio Aurora')).toBeInTheDocument()
  })

  it('centred without a track says so under the music badge', () => {
    render(<TrackInfo track={null} />)
    expect(screen.getByRole('heading', { name: 'No track selected' })).toBeInTheDocument()
    expect(screen.getByText('Música')).toBeInTheDocument()
  })

  it('inline shows title and artist without badge or heading', () => {
    render(<TrackInfo track={track} trackDisplayType="event" variant="inline" />)
    expect(screen.getByText('Manhã de Sol')).toBeInTheDocument()
    expect(screen.getByText('Trio Aurora')).toBeInTheDocument()
    expect(screen.queryByRole('heading')).not.toBeInTheDocument()
    expect(screen.queryByText('Evento')).not.toBeInTheDocument()
  })

  it('inline without a track says so and leaves the artist line empty', () => {
    const { container } = render(<TrackInfo track={null} variant="inline" />)
    expect(container.textContent).toBe('No track selected')
  })
})
