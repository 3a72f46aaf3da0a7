// The player's settings. The core keeps them and says what they are (the
// settings topic); the dialog shows that, sends each change, and holds only
// the busy flag and the last failure's message.
import { Settings } from 'lucide-react'
import { Button } from '../kit/button'
import { Checkbox } from '../kit/checkbox'
import { Label } from '../kit/label'
import { TitledDialog, useDialogCall } from '../kit/titled-dialog'
import { Tooltip, TooltipContent, TooltipTrigger } from '../kit/tooltip'

interface SettingsDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  autostart: boolean
  /** Settles once the core has made the change; rejects with the message to show. */
  onSetAutostart: (on: boolean) => Promise<unknown>
}

const FALLBACK_ERROR = 'Não foi possível alterar o início com o computador'

export function SettingsDialog({ open, onOpenChange, autostart, onSetAutostart }: SettingsDialogProps) {
  const { busy, error, setError, send } = useDialogCall(FALLBACK_ERROR)

  function requestOpenChange(next: boolean) {
    if (!next) setError(null)
    onOpenChange(next)
  }

  function setAutostart(on: boolean) {
    if (!busy) void send(() => onSetAutostart(on))
  }

  return (
    <TitledDialog open={open} onOpenChange={requestOpenChange} title="Configurações" error={error}>
      <div className="flex items-center gap-2">
        {/* The box shows what the core says; while a change is under way it
            is marked unavailable rather than disabled, so the focus stays. */}
        <Checkbox
          id="settings-autostart"
          checked={autostart}
          aria-disabled={busy || undefined}
          onChange={(event) => setAutostart(event.target.checked)}
        />
        <Label htmlFor="settings-autostart" className="font-normal">
          Iniciar com o computador
        </Label>
      </div>
    </TitledDialog>
  )
}

/** The small button that opens the dialog, described by its tooltip. */
export function SettingsButton({ onClick, className }: { onClick: () => void; className?: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label="Configurações" className={className} onClick={onClick}>
          <Settings />
        </Button>
      </TooltipTrigger>
      <TooltipContent>Configurações</TooltipContent>
    </Tooltip>
  )
}
