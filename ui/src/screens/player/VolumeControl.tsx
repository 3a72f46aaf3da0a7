// The mute button and the music volume slider. Every move of the thumb is
// reported at once, so the volume follows the drag.
import { Volume, Volume1, Volume2, VolumeX } from 'lucide-react'
import { memo } from 'react'
import { Button } from '../kit/button'
import { Slider } from '../kit/slider'
import { Tooltip, TooltipContent, TooltipTrigger } from '../kit/tooltip'

interface VolumeControlProps {
  /** Integer percent, 0 to 100. */
  volume: number
  isMuted: boolean
  onVolumeChange: (percent: number) => void
  onToggleMute: () => void
}

function speakerIcon(volume: number, isMuted: boolean) {
  if (isMuted || volume === 0) return VolumeX
  if (volume < 33) return Volume
  if (volume < 66) return Volume1
  return Volume2
}

export const VolumeControl = memo(function VolumeControl({
  volume,
  isMuted,
  onVolumeChange,
  onToggleMute,
}: VolumeControlProps) {
  const Speaker = speakerIcon(volume, isMuted)
  const muteLabel = isMuted ? 'Unmute' : 'Mute'

  return (
    <div className="flex w-full items-center justify-start gap-3 px-4">
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon" aria-label={muteLabel} aria-pressed={isMuted} onClick={onToggleMute}>
            <Speaker className="size-5" />
          </Button>
        </TooltipTrigger>
        <TooltipContent>{muteLabel}</TooltipContent>
      </Tooltip>
      <Slider
        min={0}
        max={100}
        step={1}
        value={[isMuted ? 0 : volume]}
        aria-label="Volume"
        className="w-28"
        onValueChange={([percent]) => {
          if (percent !== undefined) onVolumeChange(percent)
        }}
      />
    </div>
  )
})
