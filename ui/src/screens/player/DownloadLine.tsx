// How far the engine has come in fetching the rotation's files.
import { LoaderCircle } from 'lucide-react'
import { memo } from 'react'
import type { DownloadProgress } from '../../bridge/protocol'

export const DownloadLine = memo(function DownloadLine({ progress }: { progress: DownloadProgress | null }) {
  if (!progress) return null
  return (
    <p className="flex items-center gap-2 text-sm text-muted-foreground">
      <LoaderCircle className="size-4 animate-spin text-primary" />
      {`Baixando músicas… ${progress.downloaded}/${progress.total}`}
    </p>
  )
})
