// The two ways the page reaches the core: the desktop window's message
// handler, or serve mode's HTTP endpoints on the same origin.
import { createBridge, type Bridge } from './client'
import type { Answer, Push, Transport } from './protocol'

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { lumora?: MessageHandler } }
    __lumoraPush?: (message: Push) => void
  }
}

export function desktopTransport(handler: MessageHandler): Transport {
  return {
    async send(request) {
      const answer = await handler.postMessage(request)
      // The reply may come as the answer's JSON text rather than as an object.
      return (typeof answer === 'string' ? JSON.parse(answer) : answer) as Answer
    },
    listen(onPush) {
      window.__lumoraPush = onPush
    },
  }
}

export function serveTransport(): Transport {
  return {
    async send(request) {
      let response: Response
      try {
        response = await fetch('/bridge/call', {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(request),
        })
      } catch {
        // The program has gone, or the browser would not send the request.
        throw new Error('Network Error')
      }
      // A refusal of the request itself (no session, another origin, too long) carries no answer.
      if (!response.ok) throw new Error(`Request failed with status code ${response.status}`)
      return (await response.json()) as Answer
    },
    listen(onPush) {
      const events = new EventSource('/bridge/events')
      events.onmessage = (event: MessageEvent<string>) => onPush(JSON.parse(event.data) as Push)
    },
  }
}

/** The bridge over whichever transport this page was loaded with. */
export function connectBridge(): Bridge {
  const handler = window.webkit?.messageHandlers?.lumora
  return createBridge(handler ? desktopTransport(handler) : serveTransport())
}
