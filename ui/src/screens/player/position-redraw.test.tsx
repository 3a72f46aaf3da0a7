import { render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { Button as KitButton } from '../kit/button'
import { TooltipProvider } from '../kit/tooltip'
import './slider-test-support'
import { CoverArt } from './CoverArt'
import { EqualizerBars } from './EqualizerBars'
import { PlaybackProgress } from './PlaybackProgress'
import { TrackInfo } from './TrackInfo'
import { TransportControls } from './TransportControls'
import { VolumeControl } from './VolumeControl'

// Counts the kit buttons drawn, which is how often the button-bearing
// controls render.
const buttonRenders = vi.hoisted(() => ({ count: 0 }))
vi.mock('../kit/button', async (importOriginal) => {
  const kit = await importOriginal<typeof import('../kit/button')>()
  return {
    ...kit,
    Button: (props: Parameters<typeof KitButton>[0]) => {
      buttonRenders.count += 1
      return kit.Button(props)
    },
  }
})

const track = { id: 't1', title: 'Manhã de Sol', artist: 'Trio Aurora', duration: 200 }
const noop = () => {}

// The controls as a layout holds them, with steady callbacks.
function Bar({ position }: { position: number }) {
  return (
    <>
      <CoverArt customerName="Loja" />
      <TrackInfo track={track} />
      <EqualizerBars />
      <TransportControls
        isPlaying
        shuffle={false}
        onTogglePlay={noop}
        onPrev={noop}
        onNext={noop}
        onToggleShuffle={noop}
      />
      <PlaybackProgress currentTime={position} duration={200} onSeek={noop} />
      <VolumeControl volume={50} isMuted={false} onVolumeChange={noop} onToggleMute={noop} />
    </>
  )
}

describe('a position update', () => {
  it('redraws the progress and its times but not the buttons', () => {
    const { rerender } = render(<Bar position={10} />, { wrapper: TooltipProvider })
    const drawn = buttonRenders.count
    expect(drawn).toBeGreaterThan(0)

    rerender(<Bar position={10.25} />)
    rerender(<Bar position={70} />)
    expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '1:10 of 3:20')
    expect(buttonRenders.count).toBe(drawn)
  })
})
