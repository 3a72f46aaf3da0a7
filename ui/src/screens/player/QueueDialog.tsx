// The compact layout's queue: the playlist browser over a dark layer that
// covers the whole window. Its open flag belongs to the engine.
import { memo, type ComponentProps } from 'react'
import { PlaylistBrowser } from './PlaylistBrowser'

type QueueDialogProps = Omit<ComponentProps<typeof PlaylistBrowser>, 'onClose' | 'showCloseButton'> & {
  open: boolean
  onClose: () => void
}

export const QueueDialog = memo(function QueueDialog({ open, onClose, ...browser }: QueueDialogProps) {
  if (!open) return null
  return (
    <div className="fixed inset-0 z-50 bg-black/50" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Queue"
        className="mx-auto h-full w-full max-w-md bg-background"
        onClick={(event) => event.stopPropagation()}
      >
        <PlaylistBrowser {...browser} onClose={onClose} />
      </div>
    </div>
  )
})
