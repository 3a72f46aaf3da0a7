import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '../kit/tooltip'
import { pointerOn } from './slider-test-support'
import { VolumeControl } from './VolumeControl'

function renderVolume(volume: number, isMuted = false) {
  const onVolumeChange = vi.fn<(percent: number) => void>()
  const onToggleMute = vi.fn()
  const view = render(
    <VolumeControl volume={volume} isMuted={isMuted} onVolumeChange={onVolumeChange} onToggleMute={onToggleMute} />,
    { wrapper: TooltipProvider },
  )
  const slider = screen.getByRole('slider', { name: 'Volume' })
  return {
    onVolumeChange,
    onToggleMute,
    slider,
    pointer: pointerOn(slider),
    user: userEvent.setup(),
    unmute: () =>
      view.rerender(
        <VolumeControl volume={volume} isMuted={false} onVolumeChange={onVolumeChange} onToggleMute={onToggleMute} />,
      ),
  }
}

// The speaker drawn in the mute button, by the icon set's own class name.
function speaker(button: HTMLElement) {
  const name = [...(button.querySelector('svg')?.classList ?? [])].find((c) => c.startsWith('lucide-'))
  return name?.replace('lucide-', '')
}

describe('VolumeControl', () => {
  it.each([
    [0, false, 'volume-x', 'Mute'],
    [1, false, 'volume', 'Mute'],
    [32, false, 'volume', 'Mute'],
    [33, false, 'volume-1', 'Mute'],
    [65, false, 'volume-1', 'Mute'],
    [66, false, 'volume-2', 'Mute'],
    [100, false, 'volume-2', 'Mute'],
    [80, true, 'volume-x', 'Unmute'],
    [0, true, 'volume-x', 'Unmute'],
  ])('volume %d, muted %s: speaker %s on the %j button', (volume, isMuted, icon, label) => {
    renderVolume(volume, isMuted)
    const button = screen.getByRole('button', { name: label })
    expect(speaker(button)).toBe(icon)
    expect(button).toHaveAttribute('aria-pressed', String(isMuted))
  })

  it.each([
    [false, 'Mute'],
    [true, 'Unmute'],
  ])('muted %s: the mute button has the tooltip %j and toggles', async (isMuted, label) => {
    const { user, onToggleMute } = renderVolume(50, isMuted)
    await user.hover(screen.getByRole('button', { name: label }))
    expect(await screen.findByRole('tooltip')).toHaveTextContent(label)
    await user.click(screen.getByRole('button', { name: label }))
    expect(onToggleMute).toHaveBeenCalledOnce()
  })

  it('reports every move of a drag at once, not only its end', () => {
    const { slider, pointer, onVolumeChange } = renderVolume(50)
    expect(slider).toHaveAttribute('aria-valuenow', '50')
    pointer.press(20)
    pointer.move(40)
    pointer.move(61)
    expect(onVolumeChange.mock.calls).toEqual([[20], [40], [61]])
    pointer.release(61)
    expect(onVolumeChange).toHaveBeenCalledTimes(3)
  })

  it('reports a key step in whole percents', async () => {
    const { slider, onVolumeChange, user } = renderVolume(50)
    slider.focus()
    await user.keyboard('{ArrowRight}{ArrowLeft}{ArrowLeft}')
    expect(onVolumeChange.mock.calls).toEqual([[51], [49], [49]])
  })

  it('while muted sits at 0, still reports each move, and returns to the volume when unmuted', () => {
    const { slider, pointer, onVolumeChange, unmute } = renderVolume(70, true)
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    pointer.press(25)
    pointer.move(45)
    pointer.release(45)
    expect(onVolumeChange.mock.calls).toEqual([[25], [45]])
    expect(slider).toHaveAttribute('aria-valuenow', '0')

    unmute()
    expect(slider).toHaveAttribute('aria-valuenow', '70')
  })
})
