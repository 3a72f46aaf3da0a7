// Shuffle, previous, play/pause, next and queue. While an event plays the
// middle three are blocked, but previous and next still show why on hover.
import { ListMusic, LoaderCircle, Pause, Play, Shuffle, SkipBack, SkipForward, type LucideIcon } from 'lucide-react'
import { memo, type ReactNode } from 'react'
import { Button } from '../kit/button'
import { cn } from '../kit/cn'
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '../kit/tooltip'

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
const BLOCKED_LOOK = 'disabled:opacity-30'

/**
 * Holds a button that may be disabled. A disabled button takes no pointer
 * events, so this wrapper is what the tooltip listens on and what shows the
 * not-allowed pointer while the event block is on.
 */
function Blockable({ blocked, tooltip, children }: { blocked: boolean; tooltip?: string; children: ReactNode }) {
  const holder = <span className={cn('inline-flex', blocked && 'cursor-not-allowed')}>{children}</span>
  if (tooltip === undefined) return holder
  return (
    <Tooltip>
      <TooltipTrigger asChild>{holder}</TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  )
}

function SkipButton(props: { icon: LucideIcon; label: string; hint: string; blocked: boolean; onClick: () => void }) {
  const { icon: Icon, label, hint, blocked, onClick } = props
  return (
    <Blockable blocked={blocked} tooltip={blocked ? BLOCKED_HINT : hint}>
      <Button
        variant="ghost"
        size="icon-lg"
        aria-label={label}
        disabled={blocked}
        className={cn(blocked && BLOCKED_LOOK)}
        onClick={onClick}
      >
        <Icon className="size-6" />
      </Button>
    </Blockable>
  )
}

function IconButtonWithTooltip(props: {
  label: string
  tooltip: string
  pressed?: boolean
  onClick?: () => void
  children: ReactNode
}) {
  const { label, tooltip, pressed, onClick, children } = props
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon" aria-label={label} aria-pressed={pressed} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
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
    <TooltipProvider delayDuration={0}>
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
          <Blockable blocked={isEventBlocked}>
            <Button
              size="icon"
              aria-label={playLabel}
              disabled={isLoading || isEventBlocked}
              onClick={onTogglePlay}
              className={cn(
                'rounded-full shadow-lg shadow-primary/30',
                compact ? 'size-10' : 'size-14',
                isEventBlocked ? BLOCKED_LOOK : 'hover:scale-105 active:scale-95',
              )}
            >
              <PlayIcon className={cn('size-6', isLoading && 'animate-spin')} />
            </Button>
          </Blockable>
          <SkipButton icon={SkipForward} label="Next track" hint="Next" blocked={isEventBlocked} onClick={onNext} />
        </div>

        <IconButtonWithTooltip label="Open queue" tooltip="Open Queue" onClick={onQueueOpen}>
          <ListMusic className="size-4" />
        </IconButtonWithTooltip>
      </div>
    </TooltipProvider>
  )
})
