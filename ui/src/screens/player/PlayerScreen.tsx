import { LogOut } from 'lucide-react'
import { Button } from '../kit/button'
import { useBridge, useSession } from '../frame-context'

// Stands in for the player until it is built: who is logged in, and the way out.
export function PlayerScreen() {
  const bridge = useBridge()
  const { customer } = useSession()

  return (
    <main className="flex min-h-svh flex-col items-center justify-center gap-4 p-4">
      <h1 className="text-xl font-semibold">{customer?.name}</h1>
      <Button variant="outline" onClick={() => void bridge.call('session.logout')}>
        <LogOut />
        Logout
      </Button>
    </main>
  )
}
