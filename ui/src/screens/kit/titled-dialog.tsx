import { useState, type ReactNode } from 'react'
import { Dialog, DialogContent, DialogHeader, DialogTitle } from './dialog'

/**
 * The frame of a small dialog that sends one change to the core: its title
 * (also its name), a close button, the content, the last failure's message and
 * an optional footer. The focus goes back to the opener when it closes.
 */
export function TitledDialog({
  open,
  onOpenChange,
  title,
  error,
  footer,
  children,
}: {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  error: string | null
  footer?: ReactNode
  children: ReactNode
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        {children}
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        {footer}
      </DialogContent>
    </Dialog>
  )
}

/**
 * The busy flag and last failure of such a dialog's call: `send` runs one call
 * at a time and answers whether it succeeded; a failure's message is kept,
 * the call's own fallback or the dialog's `fallback` when it has none.
 */
export function useDialogCall(fallback: string) {
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)

  async function send(call: () => Promise<unknown>, callFallback = fallback): Promise<boolean> {
    setBusy(true)
    setError(null)
    try {
      await call()
      return true
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || callFallback)
      return false
    } finally {
      setBusy(false)
    }
  }

  return { busy, error, setError, send }
}
