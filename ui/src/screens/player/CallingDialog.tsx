// Where the operator types a calling. The core creates, fetches and queues it;
// the dialog holds the text, the busy flag and the last failure's message.
import { LoaderCircle } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../kit/button'
import { DialogFooter } from '../kit/dialog'
import { Textarea } from '../kit/textarea'
import { TitledDialog, useDialogCall } from '../kit/titled-dialog'

interface CallingDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  /** Settles once the calling is queued; rejects with the message to show. */
  onAnnounce: (text: string) => Promise<unknown>
}

const FALLBACK_ERROR = 'Erro ao criar chamada'

export function CallingDialog({ open, onOpenChange, onAnnounce }: CallingDialogProps) {
  const [text, setText] = useState('')
  const { busy, error, setError, send } = useDialogCall(FALLBACK_ERROR)
  const trimmed = text.trim()

  // Every request to show or hide passes here: none is heard while a calling
  // is under way, and hiding leaves the dialog empty for the next time.
  function requestOpenChange(next: boolean) {
    if (busy) return
    if (!next) {
      setText('')
      setError(null)
    }
    onOpenChange(next)
  }

  async function announce() {
    if (busy || trimmed === '') return
    if (await send(() => onAnnounce(trimmed))) {
      onOpenChange(false)
      setText('')
    }
  }

  return (
    <TitledDialog
      open={open}
      onOpenChange={requestOpenChange}
      title="Criar chamada"
      error={error}
      footer={
        <DialogFooter showCloseButton>
          <Button disabled={trimmed === ''} aria-disabled={busy || undefined} onClick={() => void announce()}>
            {busy && <LoaderCircle className="animate-spin" />}
            Anunciar
          </Button>
        </DialogFooter>
      }
    >
      {/* While busy the field and the button are marked unavailable rather
          than disabled, so that the keyboard focus stays where it was. */}
      <Textarea
        rows={4}
        // Four lines at least, whatever the text size; it grows with the text.
        className="min-h-[calc(4lh+1rem+2px)]"
        aria-label="Announcement text"
        placeholder="Digite o texto do anúncio..."
        readOnly={busy}
        aria-disabled={busy || undefined}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
    </TitledDialog>
  )
}
