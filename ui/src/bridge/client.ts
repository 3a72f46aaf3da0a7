// The view's handle on the core: typed calls that resolve to the core's answer
// or reject with its error text, and listeners for the pushed topics.
import type { Calls, CallName, Topics, TopicName, Transport } from './protocol'

type ArgsOf<N extends CallName> = Record<string, never> extends Calls[N]['args']
  ? [args?: Calls[N]['args']]
  : [args: Calls[N]['args']]

export interface Bridge {
  call<N extends CallName>(name: N, ...args: ArgsOf<N>): Promise<Calls[N]['result']>
  /** Returns the function that removes the listener. */
  subscribe<T extends TopicName>(topic: T, listener: (state: Topics[T]) => void): () => void
}

export function createBridge(transport: Transport): Bridge {
  let lastId = 0
  const listeners = new Map<string, Set<(state: never) => void>>()

  transport.listen(({ topic, state }) => {
    listeners.get(topic)?.forEach((listener) => listener(state as never))
  })

  return {
    async call(name, ...[args]) {
      const id = ++lastId
      const answer = await transport.send({ id, call: name, args: args ?? {} })
      if (answer.id !== id) throw new Error(`answer ${answer.id} came for call ${id}`)
      if ('error' in answer) throw new Error(answer.error)
      return answer.ok as never
    },

    subscribe(topic, listener) {
      let set = listeners.get(topic)
      if (!set) listeners.set(topic, (set = new Set()))
      set.add(listener)
      return () => set.delete(listener)
    },
  }
}

/** The text of a failed call (the core's refusal or the transport's failure), for a screen to show. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}
