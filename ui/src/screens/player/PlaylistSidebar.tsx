// The desktop layout's left column: brand with the settings button, the
// playlists, and the calling, view-mode and logout buttons.
import { EighthNote, ListMusic, LogOut, Megaphone, Play, Smartphone } from 'lucide-react'
import { memo } from 'react'
import type { PlaylistSummary } from '../../bridge/protocol'
import { Button } from '../kit/button'
import { cn } from '../kit/cn'
import { focusRing } from '../kit/focus'
import { ScrollArea } from '../kit/scroll-area'
import { SettingsButton } from './SettingsDialog'

interface PlaylistSidebarProps {
  playlists: PlaylistSummary[]
  selectedPlaylistId: string | null
  onSelectPlaylist: (playlistId: string) => void
  onPlayPlaylist: (playlistId: string) => void
  onCallingOpen: () => void
  onSettingsOpen: () => void
  onToggleViewMode: () => void
  onLogout: () => void
}

export const PlaylistSidebar = memo(function PlaylistSidebar({
  playlists,
  selectedPlaylistId,
  onSelectPlaylist,
  onPlayPlaylist,
  onCallingOpen,
  onSettingsOpen,
  onToggleViewMode,
  onLogout,
}: PlaylistSidebarProps) {
  return (
    <aside className="flex w-56 shrink-0 flex-col border-r bg-sidebar text-sidebar-foreground">
      <div className="flex items-center gap-2 p-5">
        <EighthNote className="size-6 text-sidebar-primary" />
        <h1 className="text-lg font-bold tracking-tight">Velunor</h1>
        <SettingsButton className="ml-auto" onClick={onSettingsOpen} />
      </div>
      <div className="px-3 pb-2">
        <p className="px-2 text-xs font-semibold tracking-wider text-muted-foreground uppercase">Playlists</p>
      </div>
      <ScrollArea className="min-h-0 flex-1 px-3">
        {playlists.length === 0 ? (
          <p className="px-2 py-4 text-sm text-muted-foreground">Nenhuma playlist</p>
        ) : (
          <ul className="flex flex-col gap-0.5">
            {playlists.map((playlist) => (
              <PlaylistRow
                key={playlist.id}
                playlist={playlist}
                selected={playlist.id === selectedPlaylistId}
                onSelect={onSelectPlaylist}
                onPlay={onPlayPlaylist}
              />
            ))}
          </ul>
        )}
      </ScrollArea>
      <div className="flex flex-col gap-1 border-t p-3">
        <Button variant="ghost" size="sm" className="justify-start gap-2" onClick={onCallingOpen}>
          <Megaphone className="size-4" />
          Chamada
        </Button>
        <Button variant="ghost" size="sm" className="justify-start gap-2" onClick={onToggleViewMode}>
          <Smartphone className="size-4" />
          Modo compacto
        </Button>
        <Button variant="ghost" size="sm" className="justify-start gap-2 text-muted-foreground" onClick={onLogout}>
          <LogOut className="size-4" />
          Logout
        </Button>
      </div>
    </aside>
  )
})

function PlaylistRow(props: {
  playlist: PlaylistSummary
  selected: boolean
  onSelect: (playlistId: string) => void
  onPlay: (playlistId: string) => void
}) {
  const { playlist, selected, onSelect, onPlay } = props
  // The whole row takes the pointer; the name is its button for the keyboard,
  // and its click reaches the row like any other.
  return (
    <li
      aria-current={selected || undefined}
      className={cn(
        'group flex cursor-pointer items-center gap-2 rounded-lg p-2 text-sm transition',
        selected ? 'bg-sidebar-accent font-semibold text-sidebar-accent-foreground' : 'hover:bg-sidebar-accent/50',
      )}
      onClick={() => onSelect(playlist.id)}
    >
      <ListMusic className="size-4 shrink-0 text-muted-foreground" />
      <button
        type="button"
        className={cn('flex min-w-0 flex-1 cursor-pointer rounded-md border border-transparent text-left', focusRing)}
      >
        <span className="truncate">{playlist.name}</span>
      </button>
      <button
        type="button"
        title="Tocar"
        aria-label={`Tocar ${playlist.name}`}
        className={cn(
          'flex size-7 shrink-0 cursor-pointer items-center justify-center rounded-full border border-transparent',
          'opacity-0 transition group-hover:opacity-100 hover:bg-primary hover:text-primary-foreground',
          'focus-visible:opacity-100',
          focusRing,
        )}
        onClick={(event) => {
          event.stopPropagation()
          onPlay(playlist.id)
        }}
      >
        <Play className="size-3 fill-current" />
      </button>
    </li>
  )
}
