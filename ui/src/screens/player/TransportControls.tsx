// Shuffle, previous, play/pause, next and queue. While an event plays the
// middle three are blocked, but previous and next still say why, on hover and
// on keyboard focus.
import { ListMusic, LoaderCircle, Pause, Play, Shuffle, SkipBack, SkipForward, type LucideIcon } from 'lucide-react'
import { memo, type ReactNode } from 'react'
import { Button } from '../kit/button'
import { cn } from '../kit/cn'
import { Tooltip, TooltipContent, TooltipTrigger } from '../kit/tooltip'

interface TransportControlsProps {
  isPlaying: boolean
  isLoading?: boolean
  shuffle: boolean
  isEventBlocked?: boolean
  onTogglePlay: () => void
  onPrev: () => void
  onNext: () => void
  onToggleShuffle: () => void
  onQueueOpen?: () => void
  compact?: boolean
}

const BLOCKED_HINT = 'Indisponível durante evento'
// Dimmer than the ordinary disabled look, so that a blocked button reads as
// unavailable for a while rather than momentarily busy.
const BLOCKED_LOOK = 'unavailable:opacity-30'

/**
 * An icon button described by its tooltip. While blocked it is marked
 * unavailable rather than disabled: it keeps the pointer and the keyboard
 * focus, so the tooltip that says why is shown and read, and it does nothing.
 */
function IconButtonWithTooltip(props: {
  label: string
  tooltip: string
  size?: 'icon' | 'icon-lg'
  pressed?: boolean
  blocked?: boolean
  onClick?: () => void
  children: ReactNode
}) {
  const { label, tooltip, size = 'icon', pressed, blocked = false, onClick, children } = props
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size={size}
          aria-label={label}
          aria-pressed={pressed}
          aria-disabled={blocked || undefined}
          className={cn(blocked && BLOCKED_LOOK)}
          onClick={onClick}
        >
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  )
}

function SkipButton(props: { icon: LucideIcon; label: string; hint: string; blocked: boolean; onClick: () => void }) {
  const { icon: Icon, label, hint, blocked, onClick } = props
  return (
    <IconButtonWithTooltip
      label={label}
      tooltip={blocked ? BLOCKED_HINT : hint}
      size="icon-lg"
      blocked={blocked}
      onClick={onClick}
    >
      <Icon className="size-6" />
    </IconButtonWithTooltip>
  )
}

export const TransportControls = memo(function TransportControls({
  isPlaying,
  isLoading = false,
  shuffle,
  isEventBlocked = false,
  onTogglePlay,
  onPrev,
  onNext,
  onToggleShuffle,
  onQueueOpen,
  compact = false,
}: TransportControlsProps) {
  const playLabel = isLoading ? 'Loading' : isPlaying ? 'Pause' : 'Play'
  const PlayIcon = isLoading ? LoaderCircle : isPlaying ? Pause : Play

  return (
    <div className={cn('flex items-center', compact ? 'justify-center gap-2' : 'w-full justify-between px-4')}>
      <IconButtonWithTooltip
        label="Toggle shuffle"
        tooltip={shuffle ? 'Shuffle on' : 'Shuffle off'}
        pressed={shuffle}
        onClick={onToggleShuffle}
      >
        <Shuffle className={cn('size-4', shuffle && 'text-primary')} />
      </IconButtonWithTooltip>

      <div className="flex items-center gap-5">
        <SkipButton icon={SkipBack} label="Previous track" hint="Previous" blocked={isEventBlocked} onClick={onPrev} />
        <Button
          size="icon"
          aria-label={playLabel}
          disabled={isLoading}
          aria-disabled={isEventBlocked || undefined}
          onClick={onTogglePlay}
          className={cn(
            'rounded-full shadow-lg shadow-primary/30',
            compact ? 'size-10' : 'size-14',
            isEventBlocked ? BLOCKED_LOOK : 'hover:scale-105 active:scale-95',
          )}
        >
          <PlayIcon className={cn('size-6', isLoading && 'animate-spin')} />
        </Button>
        <SkipButton icon={SkipForward} label="Next track" hint="Next" blocked={isEventBlocked} onClick={onNext} />
      </div>

      <IconButtonWithTooltip label="Open queue" tooltip="Open Queue" onClick={onQueueOpen}>
        <ListMusic className="size-4" />
      </IconButtonWithTooltip>
    </div>
  )
})
