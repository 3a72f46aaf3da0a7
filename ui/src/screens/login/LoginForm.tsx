import { CircleAlert, LoaderCircle } from 'lucide-react'
import { useState, type FormEvent } from 'react'
import { Alert, AlertDescription } from '../kit/alert'
import { Button } from '../kit/button'
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../kit/card'
import { Checkbox } from '../kit/checkbox'
import { Input } from '../kit/input'
import { Label } from '../kit/label'

// Stricter than the browser's own e-mail check, which accepts a domain
// without a full stop.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

function validate(email: string, password: string): string | null {
  if (email.trim() === '') return 'Email é obrigatório'
  if (!EMAIL_SHAPE.test(email)) return 'Email inválido'
  if (password === '') return 'Senha é obrigatória'
  return null
}

function ErrorAlert({ message }: { message: string }) {
  return (
    <Alert variant="destructive">
      <CircleAlert />
      <AlertDescription>{message}</AlertDescription>
    </Alert>
  )
}

interface LoginFormProps {
  onSubmit: (email: string, password: string, keep: boolean) => Promise<void>
  loading?: boolean
  error?: string | null
}

export function LoginForm({ onSubmit, loading = false, error = null }: LoginFormProps) {
  const [email, setEmail] = useState('')
  const [password, setPassword] = useState('')
  const [keep, setKeep] = useState(false)
  const [validationMessage, setValidationMessage] = useState<string | null>(null)

  async function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault()
    const message = validate(email, password)
    setValidationMessage(message)
    if (message === null) await onSubmit(email, password, keep)
  }

  return (
    <Card className="w-full max-w-md">
      <CardHeader>
        <CardTitle asChild className="text-2xl">
          <h1>Lumora</h1>
        </CardTitle>
        <CardDescription>Faça login para continuar</CardDescription>
      </CardHeader>
      <CardContent>
        <form onSubmit={(event) => void handleSubmit(event)} className="flex flex-col gap-4">
          {error && <ErrorAlert message={error} />}
          {validationMessage && <ErrorAlert message={validationMessage} />}
          <div className="flex flex-col gap-2">
            <Label htmlFor="email">Email</Label>
            <Input
              id="email"
              type="email"
              placeholder="voce@empresa.com.br"
              autoComplete="email"
              required
              disabled={loading}
              value={email}
              onChange={(event) => {
                setEmail(event.target.value)
                setValidationMessage(null)
              }}
            />
          </div>
          <div className="flex flex-col gap-2">
            <Label htmlFor="password">Senha</Label>
            <Input
              id="password"
              type="password"
              placeholder="••••••••"
              autoComplete="current-password"
              required
              disabled={loading}
              value={password}
              onChange={(event) => {
                setPassword(event.target.value)
                setValidationMessage(null)
              }}
            />
          </div>
          <div className="flex items-center gap-2">
            <Checkbox
              id="keep"
              disabled={loading}
              checked={keep}
              onChange={(event) => setKeep(event.target.checked)}
            />
            <Label htmlFor="keep" className="font-normal">
              Manter conectado neste computador
            </Label>
          </div>
          <Button type="submit" size="lg" className="w-full" disabled={loading}>
            {loading ? (
              <>
                <LoaderCircle className="animate-spin" />
                Entrando...
              </>
            ) : (
              'Entrar'
            )}
          </Button>
        </form>
        <p className="mt-6 text-center text-sm text-muted-foreground">
          Esqueceu a senha?{' '}
          <a href="#" className="text-accent hover:underline">
            Recuperar
          </a>
        </p>
      </CardContent>
    </Card>
  )
}
