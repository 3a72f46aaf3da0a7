// The playlists, or the tracks of the selected one, as the queue panel and the
// queue dialog show them.
import { ChevronLeft, EighthNotes, ListMusic, LoaderCircle, Megaphone, Play, X } from 'lucide-react'
import { memo } from 'react'
import type { PlaylistSummary, QueueEntry } from '../../bridge/protocol'
import { Button } from '../kit/button'
import { cn } from '../kit/cn'
import { focusRing } from '../kit/focus'
import { EqualizerBars } from './EqualizerBars'
import { formatTime } from './time-text'

interface PlaylistBrowserProps {
  playlists: PlaylistSummary[]
  selectedPlaylistId: string | null
  queueItems: QueueEntry[]
  /** The key of the entry that plays: every row with it is marked. */
  currentKey: string | null
  onSelectPlaylist: (playlistId: string | null) => void
  onPlayPlaylist?: (playlistId: string) => void
  onClose?: () => void
  loading?: boolean
  showCloseButton?: boolean
}

const roundButton = cn(
  'flex size-10 cursor-pointer items-center justify-center rounded-full border border-transparent transition',
  'hover:bg-muted',
  focusRing,
)

export const PlaylistBrowser = memo(function PlaylistBrowser({
  playlists,
  selectedPlaylistId,
  queueItems,
  currentKey,
  onSelectPlaylist,
  onPlayPlaylist,
  onClose,
  loading = false,
  showCloseButton = true,
}: PlaylistBrowserProps) {
  const selected = playlists.find((playlist) => playlist.id === selectedPlaylistId)

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex shrink-0 items-center border-b bg-background/80 p-4 backdrop-blur-md">
        <div className="size-10 shrink-0">
          {selected ? (
            <button type="button" aria-label="Back" className={roundButton} onClick={() => onSelectPlaylist(null)}>
              <ChevronLeft className="size-6" />
            </button>
          ) : (
            showCloseButton && (
              <button type="button" aria-label="Close" className={roundButton} onClick={onClose}>
                <X className="size-6" />
              </button>
            )
          )}
        </div>
        <h2 className="min-w-0 flex-1 truncate text-center text-lg font-bold">
          {selected ? selected.name : 'Minhas Playlists'}
        </h2>
        <div className="size-10 shrink-0" />
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto">
        {loading ? (
          <div role="status" aria-label="Loading" className="flex h-full items-center justify-center">
            <LoaderCircle className="size-8 animate-spin text-accent" />
          </div>
        ) : (
          <div className="px-4 py-6">
            {selected ? (
              <TrackList entries={queueItems} currentKey={currentKey} />
            ) : (
              <PlaylistList playlists={playlists} onSelect={onSelectPlaylist} onPlay={onPlayPlaylist} />
            )}
          </div>
        )}
      </div>

      {selected && (
        <footer className="shrink-0 border-t bg-background p-4">
          <Button variant="outline" className="w-full gap-1" onClick={() => onSelectPlaylist(null)}>
            <ChevronLeft className="size-4" /> Voltar para playlists
          </Button>
        </footer>
      )}
    </div>
  )
})

const pill = cn(
  'flex cursor-pointer items-center rounded-full border border-transparent bg-amber font-semibold text-white',
  'transition hover:bg-amber-dark',
  focusRing,
)

function PlaylistList({
  playlists,
  onSelect,
  onPlay,
}: {
  playlists: PlaylistSummary[]
  onSelect: (playlistId: string) => void
  onPlay?: (playlistId: string) => void
}) {
  if (playlists.length === 0) {
    return <p className="py-16 text-center text-muted-foreground">Nenhuma playlist disponível</p>
  }

  if (playlists.length === 1) {
    const [playlist] = playlists
    return (
      <>
        <p className="mb-4 text-sm text-muted-foreground">1 playlist disponível</p>
        <div className="flex items-center gap-4 rounded-xl border border-amber/20 bg-amber/5 p-4">
          <div className="flex size-12 shrink-0 items-center justify-center rounded-xl bg-amber/10">
            <ListMusic className="size-6 text-amber" />
          </div>
          <span className="min-w-0 flex-1 truncate font-semibold">{playlist.name}</span>
          <button
            type="button"
            title="Ver faixas"
            className={cn(roundButton, 'size-9 shrink-0')}
            onClick={() => onSelect(playlist.id)}
          >
            <ListMusic className="size-4 text-muted-foreground" />
          </button>
          {onPlay && (
            <button
              type="button"
              aria-label={`Tocar ${playlist.name}`}
              className={cn(pill, 'gap-1.5 px-3 py-1.5 text-xs')}
              onClick={() => onPlay(playlist.id)}
            >
              <Play className="size-3 fill-current" />
              Tocar
            </button>
          )}
        </div>
      </>
    )
  }

  return (
    <ul className="grid grid-cols-2 gap-4">
      {playlists.map((playlist) => (
        <li key={playlist.id} className="flex min-w-0 flex-col gap-2">
          <button
            type="button"
            aria-label={playlist.name}
            className={cn(
              'flex aspect-square cursor-pointer items-center justify-center rounded-2xl',
              'border border-amber/20 bg-amber/10 shadow-sm',
              focusRing,
            )}
            onClick={() => onSelect(playlist.id)}
          >
            <ListMusic className="size-10 text-amber" />
          </button>
          <span className="truncate text-sm font-semibold">{playlist.name}</span>
          {onPlay && (
            <button
              type="button"
              title="Tocar playlist"
              aria-label={`Tocar ${playlist.name}`}
              className={cn(pill, 'w-full justify-start gap-1 px-2 py-1 text-xs')}
              onClick={() => onPlay(playlist.id)}
            >
              <Play className="size-2.5 fill-current" />
              Tocar
            </button>
          )}
        </li>
      ))}
    </ul>
  )
}

function TrackList({ entries, currentKey }: { entries: QueueEntry[]; currentKey: string | null }) {
  const count = entries.length
  return (
    <>
      <p className="mb-4 text-sm font-semibold tracking-wide text-muted-foreground uppercase">
        {count} {count === 1 ? 'faixa' : 'faixas'}
      </p>
      {count === 0 ? (
        <div className="flex flex-col items-center gap-2 py-16 text-muted-foreground">
          <LoaderCircle className="size-6 animate-spin" />
          <p>Carregando faixas...</p>
        </div>
      ) : (
        <ul className="flex flex-col gap-1">
          {entries.map((entry, index) => (
            // A repeated event occurs several times under one key; its place
            // in the list tells the rows apart.
            <TrackRow key={`${index}:${entry.key}`} entry={entry} current={entry.key === currentKey} />
          ))}
        </ul>
      )}
    </>
  )
}

function TrackRow({ entry: { track }, current }: { entry: QueueEntry; current: boolean }) {
  const isEvent = track.source.itemType === 'event'
  return (
    <li
      aria-current={current || undefined}
      className={cn('flex items-center gap-4 rounded-xl p-3', current && 'bg-primary/10 ring-1 ring-primary/30')}
    >
      <div
        className={cn(
          'flex size-10 shrink-0 items-center justify-center rounded-lg',
          current ? 'bg-primary/20' : isEvent ? 'bg-emerald/10 text-emerald' : 'bg-purple/10 text-purple',
        )}
      >
        {current ? <EqualizerBars /> : isEvent ? <Megaphone className="size-4" /> : <EighthNotes className="size-4" />}
      </div>
      <div className="min-w-0 flex-1">
        <p className={cn('truncate text-sm', current ? 'font-bold text-primary' : 'font-semibold')}>{track.title}</p>
        <p className={cn('truncate text-xs', current ? 'text-primary/70' : 'text-muted-foreground')}>{track.artist}</p>
      </div>
      <span className={cn('shrink-0 text-xs', current ? 'font-medium text-primary' : 'text-muted-foreground')}>
        {formatTime(track.duration)}
      </span>
    </li>
  )
}
