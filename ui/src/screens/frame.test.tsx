import { render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createMemoryRouter } from 'react-router'
import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../bridge/client'
import { fakeTransport } from '../bridge/fake-transport'
import type { SessionState } from '../bridge/protocol'
import { Frame, routes, startFrame } from './frame'
import { defaultSettings, emptyQueue, idlePlayer, idlePosition, noPlaylists } from './frame-context'
// The player's slider needs what the test DOM lacks.
import './player/slider-test-support'

const loggedOut: SessionState = {
  isAuthenticated: false,
  loading: false,
  error: null,
  customer: null,
  hasPreferences: false,
  offline: false,
}

const idleSnapshot = {
  session: loggedOut,
  player: idlePlayer,
  position: idlePosition,
  playlists: noPlaylists,
  queue: emptyQueue,
  settings: defaultSettings,
}

function startAt(path: string, ready: () => unknown = () => idleSnapshot, calls: Record<string, () => unknown> = {}) {
  const fake = fakeTransport({
    'view.ready': ready,
    'session.login': () => true,
    'session.logout': () => null,
    'window.setMinSize': () => null,
    'window.setResizable': () => null,
    'window.setSize': () => null,
    'window.center': () => null,
    ...calls,
  })
  const bridge = createBridge(fake.transport)
  const router = createMemoryRouter(routes, { initialEntries: [path] })
  const reload = vi.fn()
  const start = startFrame(bridge, router, reload)
  render(<Frame bridge={bridge} start={start} router={router} />)
  return { ...fake, router, reload, user: userEvent.setup() }
}

describe('frame', () => {
  it('starts the page with the core and leads from "/" to the login with a new history entry', async () => {
    const { requests, router } = startAt('/')
    expect(requests[0]).toMatchObject({ call: 'view.ready', args: {} })
    await waitFor(() => expect(screen.getByLabelText('Email')).toBeEnabled())
    expect(router.state.location.pathname).toBe('/login')
    expect(router.state.historyAction).toBe('PUSH')
  })

  it('keeps the login form disabled until the core has answered the start', async () => {
    let answer: (value: unknown) => void = () => {}
    startAt('/login', () => new Promise((resolve) => (answer = resolve)))
    expect(screen.getByLabelText('Email')).toBeDisabled()
    answer(idleSnapshot)
    await waitFor(() => expect(screen.getByLabelText('Email')).toBeEnabled())
  })

  it('shows why the core did not answer the start and lets the operator try to log in', async () => {
    startAt('/login', () => {
      throw new Error('Request failed with status code 401')
    })
    await waitFor(() => expect(screen.getByLabelText('Email')).toBeEnabled())
    expect(screen.getByLabelText('Senha')).toBeEnabled()
    expect(screen.getByRole('button', { name: 'Entrar' })).toBeEnabled()
    expect(screen.getByRole('alert')).toHaveTextContent('Request failed with status code 401')
  })

  it('shows a login call that failed as a call until the next attempt', async () => {
    let failure: string | null = 'Network Error'
    const { requests, user } = startAt('/login', undefined, {
      'session.login': () => {
        if (failure) throw new Error(failure)
        return false
      },
    })
    const email = screen.getByLabelText('Email')
    await waitFor(() => expect(email).toBeEnabled())
    await user.type(email, 'ana@loja.com')
    await user.type(screen.getByLabelText('Senha'), 'segredo')

    for (const text of ['Network Error', 'Request failed with status code 413']) {
      failure = text
      await user.click(screen.getByRole('button', { name: 'Entrar' }))
      expect(await screen.findByRole('alert')).toHaveTextContent(text)
      expect(email).toBeEnabled()
      expect(email).toHaveValue('ana@loja.com')
    }

    failure = null
    await user.click(screen.getByRole('button', { name: 'Entrar' }))
    await waitFor(() => expect(screen.queryByRole('alert')).not.toBeInTheDocument())
    expect(requests.filter((r) => r.call === 'session.login')).toHaveLength(3)
  })

  it('shows the built-in error page for a path it does not know', async () => {
    // The router reports the unmatched path on the console.
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    startAt('/settings')
    expect(await screen.findByRole('heading', { name: 'Unexpected Application Error!' })).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: '404 Not Found' })).toBeInTheDocument()
  })

  it.each([
    ['the login screen', '/login', [], 'Lumora'],
    ['the desktop player', '/player', [], 'Velunor'],
    ['the compact player', '/player', ['Modo compacto'], 'Velunor'],
  ])('gives %s one level-one heading and a main landmark', async (_, path, clicks, heading) => {
    const { user } = startAt(path)
    for (const name of clicks) await user.click(await screen.findByRole('button', { name }))
    await waitFor(() => expect(screen.getAllByRole('heading', { level: 1 })).toHaveLength(1))
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(heading)
    expect(screen.getByRole('main')).toBeInTheDocument()
  })

  it('shows the player with its way out without a session', async () => {
    startAt('/player')
    expect(await screen.findByRole('button', { name: 'Logout' })).toBeInTheDocument()
  })

  it('feeds the player from the snapshot first and from each topic’s pushes after', async () => {
    const { push } = startAt('/player', () => ({
      ...idleSnapshot,
      player: { ...idlePlayer, isPlaying: true },
      position: { position: 65, duration: 200 },
      playlists: { playlists: [{ id: 'p1', name: 'Manhã' }] },
    }))
    expect(await screen.findByRole('button', { name: 'Manhã' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument()
    expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '1:05 of 3:20')

    push('playlists', { playlists: [{ id: 'p2', name: 'Tarde' }] })
    push('player', idlePlayer)
    push('position', { position: 0, duration: 0 })
    expect(await screen.findByRole('button', { name: 'Tarde' })).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Manhã' })).not.toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument()
    expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '0:00 of 0:00')
  })

  it('logs in and out through the core, following its session state and navigation', async () => {
    const { requests, push, router, user } = startAt('/login')
    const email = screen.getByLabelText('Email')
    await waitFor(() => expect(email).toBeEnabled())

    await user.type(email, 'ana@loja.com')
    await user.type(screen.getByLabelText('Senha'), 'errada')
    await user.click(screen.getByRole('checkbox', { name: 'Manter conectado neste computador' }))
    await user.click(screen.getByRole('button', { name: 'Entrar' }))
    expect(requests.at(-1)).toEqual(
      expect.objectContaining({
        call: 'session.login',
        args: { email: 'ana@loja.com', password: 'errada', keep: true },
      }),
    )

    push('session', { ...loggedOut, loading: true })
    expect(await screen.findByRole('button', { name: 'Entrando...' })).toBeDisabled()
    push('session', { ...loggedOut, error: 'Email ou senha incorretos' })
    expect(await screen.findByRole('alert')).toHaveTextContent('Email ou senha incorretos')

    const customer = { id: '7', name: 'Padaria Central', logo: '' }
    push('session', { ...loggedOut, isAuthenticated: true, customer, hasPreferences: true })
    push('navigate', { path: '/player' })
    expect(await screen.findByRole('button', { name: 'Chamada' })).toBeInTheDocument()
    expect(router.state.location.pathname).toBe('/player')
    expect(router.state.historyAction).toBe('REPLACE')

    await user.click(screen.getByRole('button', { name: 'Logout' }))
    expect(requests.at(-1)).toMatchObject({ call: 'session.logout' })
    push('session', loggedOut)
    push('navigate', { path: '/login' })
    expect(await screen.findByLabelText('Email')).toHaveValue('')
    expect(router.state.location.pathname).toBe('/login')
  })

  it('reloads the page where the core says', () => {
    const { push, reload } = startAt('/player')
    push('reload', { path: '/' })
    expect(reload).toHaveBeenCalledExactlyOnceWith('/')
  })
})
