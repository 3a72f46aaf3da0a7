import { describe, expect, it, vi } from 'vitest'
import { createBridge } from './client'
import type { Answer, Push, Request, Transport } from './protocol'

// Holds every request until the test answers it.
function manualTransport() {
  const pending: { request: Request; answer: (answer: Answer) => void }[] = []
  let onPush: (push: Push) => void = () => {}
  const transport: Transport = {
    send: (request) => new Promise((answer) => pending.push({ request, answer })),
    listen: (listener) => {
      onPush = listener
    },
  }
  return { transport, pending, push: (push: Push) => onPush(push) }
}

const session = { isAuthenticated: false, loading: false, error: null, customer: null, hasPreferences: false, offline: false }

describe('bridge client', () => {
  it('numbers its requests and resolves each call with its own answer, whatever the order', async () => {
    const { transport, pending } = manualTransport()
    const bridge = createBridge(transport)

    const ready = bridge.call('view.ready')
    const login = bridge.call('session.login', { email: 'ana@loja.com', password: 'x' })
    expect(pending.map((p) => p.request)).toEqual([
      { id: 1, call: 'view.ready', args: {} },
      { id: 2, call: 'session.login', args: { email: 'ana@loja.com', password: 'x' } },
    ])

    pending[1].answer({ id: 2, ok: false })
    pending[0].answer({ id: 1, ok: { session } })
    await expect(login).resolves.toBe(false)
    await expect(ready).resolves.toEqual({ session })
  })

  it('rejects with the error text of the answer', async () => {
    const { transport, pending } = manualTransport()
    const call = createBridge(transport).call('window.setResizable', { resizable: true })
    pending[0].answer({ id: 1, error: 'argument resizable must be a boolean' })
    await expect(call).rejects.toThrow(new Error('argument resizable must be a boolean'))
  })

  it('rejects an answer that carries another call’s id', async () => {
    const { transport, pending } = manualTransport()
    const call = createBridge(transport).call('window.center')
    pending[0].answer({ id: 7, ok: null })
    await expect(call).rejects.toThrow(Error)
  })

  it('hands each push to the listeners of its topic until they unsubscribe', () => {
    const { transport, push } = manualTransport()
    const bridge = createBridge(transport)
    const onSession = vi.fn()
    const onNavigate = vi.fn()
    const unsubscribe = bridge.subscribe('session', onSession)
    bridge.subscribe('navigate', onNavigate)

    push({ topic: 'session', state: session })
    push({ topic: 'player', state: { position: 3 } })
    expect(onSession).toHaveBeenCalledExactlyOnceWith(session)
    expect(onNavigate).not.toHaveBeenCalled()

    unsubscribe()
    push({ topic: 'session', state: session })
    push({ topic: 'navigate', state: { path: '/player' } })
    expect(onSession).toHaveBeenCalledTimes(1)
    expect(onNavigate).toHaveBeenCalledExactlyOnceWith({ path: '/player' })
  })
})
