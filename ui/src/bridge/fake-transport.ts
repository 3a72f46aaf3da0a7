// A transport for tests: calls are answered by the given handlers, by name,
// and the test pushes topics itself.
import type { Push, Request, Transport } from './protocol'

type Handler = (args: Record<string, unknown>) => unknown

export function fakeTransport(handlers: Record<string, Handler>) {
  const requests: Request[] = []
  let onPush: (push: Push) => void = () => {}

  const transport: Transport = {
    async send(request) {
      requests.push(request)
      const handler = handlers[request.call]
      if (!handler) return { id: request.id, error: `unknown call ${request.call}` }
      try {
        return { id: request.id, ok: await handler(request.args as Record<string, unknown>) }
      } catch (error) {
        return { id: request.id, error: (error as Error).message }
      }
    },
    listen(listener) {
      onPush = listener
    },
  }

  return {
    transport,
    requests,
    push: (topic: string, state: unknown) => onPush({ topic, state }),
  }
}
