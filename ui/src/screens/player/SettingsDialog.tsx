// The player's settings. The core keeps them and says what they are (the
// settings topic); the dialog shows that, sends each change, and holds only
// the busy flag and the last failure's message.
import { Settings } from 'lucide-react'
import { Button } from '../kit/button'
import { Checkbox } from '../kit/checkbox'
import { cn } from '../kit/cn'
import { fieldClasses } from '../kit/input'
import { Label } from '../kit/label'
import { TitledDialog, useDialogCall } from '../kit/titled-dialog'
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
  const { busy, error, setError, send } = useDialogCall(AUTOSTART_ERROR)

  function requestOpenChange(next: boolean) {
    if (!next) setError(null)
    onOpenChange(next)
  }

  function change(call: () => Promise<unknown>, fallbackError: string) {
    if (!busy) void send(call, fallbackError)
  }

  // A chosen output that is missing stays in the list, so the choice shows.
  const choices =
    settings.output && !settings.outputs.includes(settings.output)
      ? [...settings.outputs, settings.output]
      : settings.outputs

  return (
    <TitledDialog open={open} onOpenChange={requestOpenChange} title="Configurações" error={error}>
      <div className="flex items-center gap-2">
        {/* The box shows what the core says; while a change is under way it
            is marked unavailable rather than disabled, so the focus stays. */}
        <Checkbox
          id="settings-autostart"
          checked={settings.autostart}
          aria-disabled={busy || undefined}
          onChange={(event) => change(() => onSetAutostart(event.target.checked), AUTOSTART_ERROR)}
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
            change(() => onSetOutput(name), OUTPUT_ERROR)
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
