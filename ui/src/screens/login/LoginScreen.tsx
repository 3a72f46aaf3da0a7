import { useBridge, useSession } from '../frame-context'
import { LoginForm } from './LoginForm'

export function LoginScreen() {
  const bridge = useBridge()
  const { loading, error } = useSession()

  // Success and failure come back through the session topic and the core's
  // navigation; the answer itself tells the screen nothing more.
  async function login(email: string, password: string) {
    await bridge.call('session.login', { email, password })
  }

  return (
    <main className="flex min-h-svh items-center justify-center bg-linear-to-br from-background to-muted p-4">
      <LoginForm onSubmit={login} loading={loading} error={error} />
    </main>
  )
}
