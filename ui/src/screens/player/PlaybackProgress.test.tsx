import { act, fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { PlaybackProgress } from './PlaybackProgress'
import { pointerOn } from './slider-test-support'

function renderProgress(currentTime: number, duration: number) {
  const onSeek = vi.fn<(seconds: number) => void>()
  const view = render(<PlaybackProgress currentTime={currentTime} duration={duration} onSeek={onSeek} />)
  const slider = screen.getByRole('slider', { name: 'Playback progress' })
  return {
    onSeek,
    slider,
    pointer: pointerOn(slider),
    playTo: (time: number) =>
      view.rerender(<PlaybackProgress currentTime={time} duration={duration} onSeek={onSeek} />),
  }
}

describe('PlaybackProgress', () => {
  it('follows the playing position and reads it out as elapsed of total', () => {
    const { slider, playTo } = renderProgress(60, 200)
    expect(slider).toHaveAttribute('aria-valuenow', '30')
    expect(slider).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
    expect(screen.getByText('1:00')).toBeInTheDocument()
    expect(screen.getByText('3:20')).toBeInTheDocument()

    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '50')
    expect(slider).toHaveAttribute('aria-valuetext', '1:40 of 3:20')
  })

  it('with no length yet shows the slider at 0, the elapsed time and 0:00 as total', () => {
    const { slider } = renderProgress(42, 0)
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    expect(slider).toHaveAttribute('aria-valuetext', '0:42 of 0:00')
  })

  it('keeps the thumb on the track when the position runs past the length', () => {
    const { slider } = renderProgress(201.5, 200)
    expect(slider).toHaveAttribute('aria-valuenow', '100')
    expect(slider).toHaveAttribute('aria-valuetext', '3:21 of 3:20')
  })

  it('shows the dragged time at once, ignores the playing position meanwhile, and seeks once on release', () => {
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(40)
    pointer.move(75)
    expect(slider).toHaveAttribute('aria-valuenow', '75')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    playTo(61)
    expect(slider).toHaveAttribute('aria-valuenow', '75')
    expect(onSeek).not.toHaveBeenCalled()

    pointer.release(75)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(150)
  })

  it('holds a seek’s time until the position gets there, not the positions reported before', () => {
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(40)
    pointer.move(75)
    pointer.release(75)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(150)
    playTo(61)
    expect(slider).toHaveAttribute('aria-valuenow', '75')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    playTo(150.25)
    playTo(152)
    expect(slider).toHaveAttribute('aria-valuenow', '76')
    expect(slider).toHaveAttribute('aria-valuetext', '2:32 of 3:20')
  })

  it('lets go of a seek that the position never reaches', () => {
    vi.useFakeTimers()
    try {
      const { slider, playTo } = renderProgress(60, 200)
      slider.focus()
      fireEvent.keyDown(slider, { key: 'ArrowRight' })
      playTo(60.5)
      expect(slider).toHaveAttribute('aria-valuetext', '1:05 of 3:20')
      act(() => {
        vi.advanceTimersByTime(2000)
      })
      expect(slider).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    ['press and release on the thumb’s own value', [30]],
    ['a drag that ends where it began', [55, 80, 30]],
  ])('%s seeks nothing and follows the position again', (_, path) => {
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(path[0])
    for (const percent of path.slice(1)) pointer.move(percent)
    pointer.release(path.at(-1)!)

    expect(onSeek).not.toHaveBeenCalled()
    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '50')
  })

  it('a pressed point away from the thumb seeks there on release', () => {
    const { pointer, onSeek } = renderProgress(60, 200)
    pointer.press(10)
    pointer.release(10)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(20)
  })

  it('a cancelled drag seeks nothing and follows the position again', () => {
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(70)
    fireEvent.pointerCancel(slider.closest('[data-slot="slider"]')!, { pointerId: 1 })
    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '50')
    expect(onSeek).not.toHaveBeenCalled()
  })

  it.each([
    ['{ArrowRight}', 65],
    ['{ArrowUp}', 65],
    ['{ArrowLeft}', 55],
    ['{PageUp}', 110],
    ['{PageDown}', 10],
    ['{Home}', 0],
    ['{End}', 200],
  ])('a key step %s seeks at once to %d s and leaves no drag behind', async (key, seconds) => {
    const { slider, onSeek, playTo } = renderProgress(60, 200)
    slider.focus()
    await userEvent.keyboard(key)
    expect(onSeek).toHaveBeenCalledOnce()
    expect(onSeek.mock.calls[0][0]).toBeCloseTo(seconds, 6)

    playTo(seconds + 0.25)
    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '50')
  })

  it('steps by 5 s from the last seek, within the track', async () => {
    const { slider, onSeek } = renderProgress(192, 200)
    slider.focus()
    await userEvent.keyboard('{ArrowLeft}{ArrowLeft}{ArrowRight}{PageUp}')
    expect(onSeek.mock.calls.map(([seconds]) => seconds)).toEqual([187, 182, 187, 200])
    await userEvent.keyboard('{PageDown}{PageDown}{PageDown}{PageDown}{PageDown}')
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })

  it('with no length a seek goes to 0 s', async () => {
    const { slider, pointer, onSeek } = renderProgress(42, 0)
    pointer.press(50)
    pointer.move(80)
    expect(slider).toHaveAttribute('aria-valuetext', '0:00 of 0:00')
    pointer.release(80)
    expect(onSeek).toHaveBeenLastCalledWith(0)

    slider.focus()
    await userEvent.keyboard('{ArrowRight}')
    expect(onSeek).toHaveBeenCalledTimes(2)
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })
})
