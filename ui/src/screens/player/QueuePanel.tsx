// The desktop layout's right column: the selected playlist's tracks, or a
// hint to pick one. It never shows the list of playlists; the sidebar has it.
import { ListMusic } from 'lucide-react'
import { memo, type ComponentProps } from 'react'
import { PlaylistBrowser } from './PlaylistBrowser'

type QueuePanelProps = Omit<ComponentProps<typeof PlaylistBrowser>, 'onClose' | 'showCloseButton'>

export const QueuePanel = memo(function QueuePanel(props: QueuePanelProps) {
  return (
    <section aria-label="Queue" className="w-80 shrink-0 border-l bg-background">
      {props.selectedPlaylistId !== null ? (
        <PlaylistBrowser {...props} showCloseButton={false} />
      ) : (
        <div className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground">
          <ListMusic className="size-10" />
          <p className="text-sm">Selecione uma playlist</p>
        </div>
      )}
    </section>
  )
})
