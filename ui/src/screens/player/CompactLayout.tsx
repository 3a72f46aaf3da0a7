// The narrow, fixed-size presentation: one column of header, artwork, track,
// progress, transport and volume, with the queue in a dialog over it.
import { EighthNote, LogOut, Megaphone, Monitor } from 'lucide-react'
import { memo } from 'react'
import { Button } from '../kit/button'
import { Card, CardContent, CardHeader } from '../kit/card'
import { CoverArt } from './CoverArt'
import { DownloadLine } from './DownloadLine'
import { browserInputs, statusInputs, transportInputs, volumeInputs, type LayoutInputs } from './layout-inputs'
import { LiveProgress } from './LiveProgress'
import { QueueDialog } from './QueueDialog'
import { SettingsButton } from './SettingsDialog'
import { TrackInfo } from './TrackInfo'
import { TransportControls } from './TransportControls'
import { VolumeControl } from './VolumeControl'

export const CompactLayout = memo(function CompactLayout(props: LayoutInputs) {
  return (
    <>
      <Card className="min-h-svh rounded-none ring-0">
        <CardHeader className="border-b">
          <CompactHeader
            onToggleViewMode={props.onToggleViewMode}
            onCallingOpen={props.onCallingOpen}
            onLogout={props.onLogout}
          />
        </CardHeader>
        <CardContent asChild className="relative flex flex-col items-center gap-5 pt-4">
          <main>
            {/* Beside the artwork: the header has no room left in the 400 px window. */}
            <SettingsButton className="absolute top-4 right-4" onClick={props.onSettingsOpen} />
            <CoverArt customerLogo={props.customerLogo} customerName={props.customerName} />
            <DownloadLine {...statusInputs(props)} />
            <TrackInfo track={props.displayTrack} trackDisplayType={props.trackDisplayType} />
            <LiveProgress onSeek={props.onSeek} />
            <div className="flex w-full flex-col items-center gap-3">
              <TransportControls {...transportInputs(props)} onQueueOpen={props.onQueueOpen} />
              <VolumeControl {...volumeInputs(props)} />
            </div>
          </main>
        </CardContent>
      </Card>
      <QueueDialog open={props.queueDialogOpen} onClose={props.onQueueClose} {...browserInputs(props)} />
    </>
  )
})

const CompactHeader = memo(function CompactHeader(props: {
  onToggleViewMode: () => void
  onCallingOpen: () => void
  onLogout: () => void
}) {
  // No side padding of its own: the card header's already takes the room,
  // and with more the buttons would not fit the 400 px window.
  return (
    <div className="flex items-center justify-between gap-2 py-4">
      <div className="flex items-center gap-2">
        <EighthNote className="size-7 text-primary" />
        <h1 className="text-xl font-bold tracking-tight text-foreground">Velunor</h1>
      </div>
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="icon" aria-label="Toggle view mode" onClick={props.onToggleViewMode}>
          <Monitor className="size-5" />
        </Button>
        <Button variant="ghost" size="lg" onClick={props.onCallingOpen}>
          <Megaphone />
          Chamada
        </Button>
        <Button variant="ghost" size="lg" onClick={props.onLogout}>
          <LogOut />
          Logout
        </Button>
      </div>
    </div>
  )
})
