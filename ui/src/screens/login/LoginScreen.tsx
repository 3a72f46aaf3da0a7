import { useState } from 'react'
import { failureText } from '../../bridge/client'
import { useBridge, useSession } from '../frame-context'
import { LoginForm } from './LoginForm'

export function LoginScreen() {
  const bridge = useBridge()
  const { loading, error } = useSession()
  // A call that fails as a call never reached the session, so its error is not
  // in the session's state: the screen holds it until the next attempt.
  const [callFailure, setCallFailure] = useState<string | null>(null)

  // Success and failure come back through the session topic and the core's
  // navigation; the answer itself tells the screen nothing more.
  async function login(email: string, password: string, keep: boolean) {
    setCallFailure(null)
    try {
      await bridge.call('session.login', { email, password, keep })
    } catch (failure) {
      setCallFailure(failureText(failure))
    }
  }

  return (
    <main className="flex min-h-svh items-center justify-center bg-linear-to-br from-background to-muted p-4">
      <LoginForm onSubmit={login} loading={loading} error={callFailure ?? error} />
    </main>
  )
}
