import { act, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { SeenClock } from '../drawing-clock-test-support'
import { createStore } from '../frame-context'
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
const position = createStore({ position: 10, duration: 200 })

// The controls as a layout holds them, with steady callbacks.
function Bar() {
  return (
    <SeenClock>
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
      <PlaybackProgress position={position} onSeek={noop} />
      <VolumeControl volume={50} isMuted={false} onVolumeChange={noop} onToggleMute={noop} />
    </SeenClock>
  )
}

describe('a position update', () => {
  it('moves the progress and its times but redraws no button', () => {
    vi.useFakeTimers()
    try {
      render(<Bar />, { wrapper: TooltipProvider })
      const drawn = buttonRenders.count
      expect(drawn).toBeGreaterThan(0)

      act(() => {
        position.set({ position: 10.25, duration: 200 })
        position.set({ position: 70, duration: 200 })
        vi.advanceTimersToNextFrame()
      })
      expect(screen.getByRole('slider', { name: 'Playback progress' })).toHaveAttribute('aria-valuetext', '1:10 of 3:20')
      expect(buttonRenders.count).toBe(drawn)
    } finally {
      vi.useRealTimers()
    }
  })
})
