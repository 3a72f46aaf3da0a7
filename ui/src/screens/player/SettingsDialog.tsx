// The player's settings. The core keeps them and says what they are (the
// settings topic); the dialog shows that, sends each change, and holds only
// the busy flag and the last failure's message.
import { Settings } from 'lucide-react'
import { useState } from 'react'
import { Button } from '../kit/button'
import { Checkbox } from '../kit/checkbox'
import { cn } from '../kit/cn'
import { Dialog, DialogContent, DialogHeader, DialogTitle } from '../kit/dialog'
import { fieldClasses } from '../kit/input'
import { Label } from '../kit/label'
import { Tooltip, TooltipContent, TooltipTrigger } from '../kit/tooltip'
import type { SettingsState } from '../../bridge/protocol'
import { missingOutputText } from './DownloadLine'

interface SettingsDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  settings: SettingsState
  /** Each settles once the core has made the change; rejects with the message to show. */
  onSetAutostart: (on: boolean) => Promise<unknown>
  onSetOutput: (name: string) => Promise<unknown>
}

const AUTOSTART_ERROR = 'Não foi possível alterar o início com o computador'
const OUTPUT_ERROR = 'Não foi possível alterar a saída de som'
const DEFAULT_OUTPUT = 'Saída padrão do sistema'

export function SettingsDialog({ open, onOpenChange, settings, onSetAutostart, onSetOutput }: SettingsDialogProps) {
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)

  function requestOpenChange(next: boolean) {
    if (!next) setError(null)
    onOpenChange(next)
  }

  async function change(send: () => Promise<unknown>, fallbackError: string) {
    if (busy) return
    setBusy(true)
    setError(null)
    try {
      await send()
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || fallbackError)
    } finally {
      setBusy(false)
    }
  }

  // A chosen output that is missing stays in the list, so the choice shows.
  const choices =
    settings.output && !settings.outputs.includes(settings.output)
      ? [...settings.outputs, settings.output]
      : settings.outputs

  return (
    <Dialog open={open} onOpenChange={requestOpenChange}>
      <DialogContent aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Configurações</DialogTitle>
        </DialogHeader>
        <div className="flex items-center gap-2">
          {/* The box shows what the core says; while a change is under way it
              is marked unavailable rather than disabled, so the focus stays. */}
          <Checkbox
            id="settings-autostart"
            checked={settings.autostart}
            aria-disabled={busy || undefined}
            onChange={(event) => void change(() => onSetAutostart(event.target.checked), AUTOSTART_ERROR)}
          />
          <Label htmlFor="settings-autostart" className="font-normal">
            Iniciar com o computador
          </Label>
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="settings-output">Saída de som</Label>
          {/* Shows what the core says; a change is sent and shown once pushed back. */}
          <select
            id="settings-output"
            className={cn(fieldClasses, 'h-8 truncate py-1')}
            value={settings.output}
            aria-disabled={busy || undefined}
            onChange={(event) => {
              const name = event.target.value
              void change(() => onSetOutput(name), OUTPUT_ERROR)
            }}
          >
            <option value="">{DEFAULT_OUTPUT}</option>
            {choices.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
          {settings.outputMissing && (
            <p role="status" className="text-sm text-amber-dark">
              {missingOutputText(settings.output)}
            </p>
          )}
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
      </DialogContent>
    </Dialog>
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
