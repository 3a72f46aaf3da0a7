import { afterEach, describe, expect, it, vi } from 'vitest'
import { connectBridge } from './transports'

afterEach(() => {
  delete window.webkit
  delete window.__lumoraPush
  vi.unstubAllGlobals()
})

describe('desktop transport', () => {
  it('posts requests to the window’s handler and takes pushes from the page’s push function', async () => {
    const postMessage = vi.fn((request: { id: number }) =>
      // The shell may answer with an object or with its JSON text.
      Promise.resolve(request.id === 1 ? { id: 1, ok: null } : JSON.stringify({ id: 2, ok: true })),
    )
    window.webkit = { messageHandlers: { lumora: { postMessage } } }
    const bridge = connectBridge()
    const onNavigate = vi.fn()
    bridge.subscribe('navigate', onNavigate)

    await expect(bridge.call('window.setSize', { width: 400, height: 760 })).resolves.toBeNull()
    await expect(bridge.call('session.login', { email: 'a@b.c', password: 'p' })).resolves.toBe(true)
    expect(postMessage).toHaveBeenNthCalledWith(1, { id: 1, call: 'window.setSize', args: { width: 400, height: 760 } })

    window.__lumoraPush!({ topic: 'navigate', state: { path: '/login' } })
    expect(onNavigate).toHaveBeenCalledWith({ path: '/login' })
  })
})

describe('serve transport', () => {
  class FakeEventSource {
    static last: FakeEventSource
    onmessage: ((event: MessageEvent<string>) => void) | null = null
    constructor(readonly url: string) {
      FakeEventSource.last = this
    }
  }

  it('posts requests to the call endpoint and takes pushes from the event stream', async () => {
    const fetch = vi.fn((_url: string, init: RequestInit) => {
      const { id } = JSON.parse(init.body as string) as { id: number }
      return Promise.resolve(new Response(JSON.stringify({ id, error: 'unknown call x' })))
    })
    vi.stubGlobal('fetch', fetch)
    vi.stubGlobal('EventSource', FakeEventSource)
    const bridge = connectBridge()
    const onReload = vi.fn()
    bridge.subscribe('reload', onReload)

    await expect(bridge.call('session.logout')).rejects.toThrow('unknown call x')
    expect(fetch).toHaveBeenCalledWith('/bridge/call', expect.objectContaining({ method: 'POST', credentials: 'same-origin' }))
    expect(JSON.parse(fetch.mock.calls[0][1].body as string)).toEqual({ id: 1, call: 'session.logout', args: {} })

    expect(FakeEventSource.last.url).toBe('/bridge/events')
    FakeEventSource.last.onmessage!(new MessageEvent('message', { data: '{"topic":"reload","state":{"path":"/"}}' }))
    expect(onReload).toHaveBeenCalledWith({ path: '/' })
  })

  // Refusals of the request itself: no session, another origin, a body too long, a body not JSON.
  it.each([401, 403, 413, 415, 500])('rejects a call refused with status %i, saying so', async (status) => {
    vi.stubGlobal('fetch', () => Promise.resolve(new Response('Refused', { status })))
    vi.stubGlobal('EventSource', FakeEventSource)
    await expect(connectBridge().call('view.ready')).rejects.toThrow(`Request failed with status code ${status}`)
  })

  it('rejects a call that never reached the program as a network error', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
    vi.stubGlobal('EventSource', FakeEventSource)
    await expect(connectBridge().call('session.logout')).rejects.toThrow(new Error('Network Error'))
  })
})
