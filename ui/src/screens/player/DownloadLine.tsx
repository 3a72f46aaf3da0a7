// One line under the artwork about the player's state: the chosen sound
// output missing (the music goes elsewhere, which matters most), playing what
// is saved while the service cannot be reached, the download under way, or
// how many files are still missing. The line keeps its height when it has
// nothing to say, so a notice that comes or goes never moves the controls.
import { CloudOff, FileX, LoaderCircle, Speaker } from 'lucide-react'
import { memo, type ReactNode } from 'react'
import type { DownloadProgress } from '../../bridge/protocol'

export const OFFLINE_TEXT = 'Sem conexão com o servidor — tocando o que está salvo'

export function missingOutputText(name: string): string {
  return `A saída escolhida (${name}) não está disponível — tocando na saída padrão`
}

export function missingFilesText(count: number): string {
  return count === 1 ? '1 arquivo ainda não baixado' : `${count} arquivos ainda não baixados`
}

interface Props {
  progress: DownloadProgress | null
  offline: boolean
  missingFiles: number
  missingOutput: string | null
}

export const DownloadLine = memo(function DownloadLine({ progress, offline, missingFiles, missingOutput }: Props) {
  let icon: ReactNode = null
  let text = ''
  if (missingOutput !== null) {
    icon = <Speaker className="size-4 shrink-0 text-amber-dark" />
    text = missingOutputText(missingOutput)
  } else if (offline) {
    icon = <CloudOff className="size-4 shrink-0 text-amber-dark" />
    text = OFFLINE_TEXT
  } else if (progress) {
    icon = <LoaderCircle className="size-4 shrink-0 animate-spin text-primary" />
    text = `Baixando músicas… ${progress.downloaded}/${progress.total}`
  } else if (missingFiles > 0) {
    icon = <FileX className="size-4 shrink-0 text-amber-dark" />
    text = missingFilesText(missingFiles)
  }
  // The notices are small, so the longest fits the compact window's 400 px.
  const size = progress && !offline && missingOutput === null ? 'text-sm' : 'text-xs'
  return (
    <p
      data-slot="player-notice"
      className={`flex h-5 max-w-full items-center gap-2 ${size} text-muted-foreground`}
      title={text || undefined}
    >
      {icon}
      {text && <span className="truncate">{text}</span>}
    </p>
  )
})
