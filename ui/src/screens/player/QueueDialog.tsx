// The compact layout's queue: the playlist browser over a dark layer that
// covers the whole window. Its open flag belongs to the engine; every way out
// (the cross, a click on the layer, Escape) asks the engine to lower it. Like
// any dialog it holds the keyboard focus while open and hands it back after.
import * as DialogPrimitive from '@radix-ui/react-dialog'
import { memo, type ComponentProps } from 'react'
import { useFocusReturn } from '../kit/dialog'
import { PlaylistBrowser } from './PlaylistBrowser'

type QueueDialogProps = Omit<ComponentProps<typeof PlaylistBrowser>, 'onClose' | 'showCloseButton'> & {
  open: boolean
  onClose: () => void
}

export const QueueDialog = memo(function QueueDialog({ open, onClose, ...browser }: QueueDialogProps) {
  const focusReturn = useFocusReturn()
  return (
    <DialogPrimitive.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose()
      }}
    >
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay data-slot="queue-overlay" className="fixed inset-0 z-50 bg-black/50" />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          className="fixed inset-y-0 left-1/2 z-50 w-full max-w-md -translate-x-1/2 bg-background outline-none"
          {...focusReturn}
        >
          {/* The dialog's name for assistive technology, not a heading: the browser has its own. */}
          <DialogPrimitive.Title asChild>
            <span className="sr-only">Queue</span>
          </DialogPrimitive.Title>
          <PlaylistBrowser {...browser} onClose={onClose} />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  )
})
