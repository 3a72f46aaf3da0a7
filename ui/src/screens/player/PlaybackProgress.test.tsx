import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SeenClock } from '../drawing-clock-test-support'
import { createStore } from '../frame-context'
import { PlaybackProgress } from './PlaybackProgress'
import { pointerOn } from './slider-test-support'

// The control draws in the drawing clock's frames: each check runs one first.
beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

function renderProgress(currentTime: number, duration: number) {
  const onSeek = vi.fn<(seconds: number) => void>()
  const position = createStore({ position: currentTime, duration })
  render(<PlaybackProgress position={position} onSeek={onSeek} />, { wrapper: SeenClock })
  const slider = screen.getByRole('slider', { name: 'Playback progress' })
  return {
    onSeek,
    /** The slider once the next frame has drawn it. */
    drawn: () => {
      act(() => {
        vi.advanceTimersToNextFrame()
      })
      return slider
    },
    slider,
    pointer: pointerOn(slider),
    /** Keys pressed on the focused slider, one after the other. */
    keys: (...keys: string[]) => {
      slider.focus()
      for (const key of keys) fireEvent.keyDown(slider, { key })
    },
    playTo: (time: number, length = duration) => act(() => position.set({ position: time, duration: length })),
  }
}

describe('PlaybackProgress', () => {
  it('follows the playing position and reads it out in seconds and as elapsed of total', () => {
    const { drawn, playTo } = renderProgress(60, 200)
    const slider = drawn()
    expect(slider).toHaveAttribute('aria-valuenow', '60')
    expect(slider).toHaveAttribute('aria-valuemax', '200')
    expect(slider).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
    expect(screen.getByText('1:00')).toBeInTheDocument()
    expect(screen.getByText('3:20')).toBeInTheDocument()

    playTo(100.75)
    expect(drawn()).toHaveAttribute('aria-valuenow', '100')
    expect(slider).toHaveAttribute('aria-valuetext', '1:40 of 3:20')
  })

  it('moves the fill and the thumb to the position, each by a transform', () => {
    const { drawn, playTo, slider } = renderProgress(50, 200)
    const root = slider.closest<HTMLElement>('[data-slot="slider"]')!
    const moved = () => [...root.querySelectorAll<HTMLElement>('[style]')].map((part) => part.style.transform)
    drawn()
    expect(moved()).toEqual(['translateX(-75.00%)', 'translateX(25.00%)'])
    playTo(150)
    drawn()
    expect(moved()).toEqual(['translateX(-25.00%)', 'translateX(75.00%)'])
  })

  it('draws a new position in the next frame, not before', () => {
    const { drawn, playTo, slider } = renderProgress(60, 200)
    drawn()
    playTo(70)
    expect(slider).toHaveAttribute('aria-valuenow', '60')
    expect(drawn()).toHaveAttribute('aria-valuenow', '70')
  })

  it('with no length yet shows the slider at 0, the elapsed time and 0:00 as total', () => {
    const slider = renderProgress(42, 0).drawn()
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    expect(slider).toHaveAttribute('aria-valuetext', '0:42 of 0:00')
  })

  it('keeps the thumb on the track when the position runs past the length', () => {
    const slider = renderProgress(201.5, 200).drawn()
    expect(slider).toHaveAttribute('aria-valuenow', '200')
    expect(slider).toHaveAttribute('aria-valuetext', '3:21 of 3:20')
  })

  it('shows the dragged time at once, ignores the playing position meanwhile, and seeks once on release', () => {
    const { drawn, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(40)
    pointer.move(75)
    const slider = drawn()
    expect(slider).toHaveAttribute('aria-valuenow', '150')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    playTo(61)
    expect(drawn()).toHaveAttribute('aria-valuenow', '150')
    expect(onSeek).not.toHaveBeenCalled()

    pointer.release(75)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(150)
  })

  it('holds a seek’s time until the position gets there, not the positions reported before', () => {
    const { drawn, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(40)
    pointer.move(75)
    pointer.release(75)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(150)
    playTo(61)
    const slider = drawn()
    expect(slider).toHaveAttribute('aria-valuenow', '150')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    // Both reported between two frames: the first lets the seek go.
    playTo(150.25)
    playTo(152)
    expect(drawn()).toHaveAttribute('aria-valuenow', '152')
    expect(slider).toHaveAttribute('aria-valuetext', '2:32 of 3:20')
  })

  it('lets go of a seek that the position never reaches', () => {
    const { drawn, keys, playTo } = renderProgress(60, 200)
    keys('ArrowRight')
    playTo(60.5)
    expect(drawn()).toHaveAttribute('aria-valuetext', '1:05 of 3:20')
    act(() => {
      vi.advanceTimersByTime(2000)
    })
    expect(drawn()).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
  })

  it('lets go of a seek when the track changes', () => {
    const { drawn, keys, playTo } = renderProgress(60, 200)
    keys('PageUp')
    expect(drawn()).toHaveAttribute('aria-valuetext', '1:50 of 3:20')
    // The next track starts.
    playTo(3, 180)
    expect(drawn()).toHaveAttribute('aria-valuetext', '0:03 of 3:00')
  })

  it.each([
    ['press and release on the thumb’s own value', [30]],
    ['a drag that ends where it began', [55, 80, 30]],
  ])('%s seeks nothing and follows the position again', (_, path) => {
    const { drawn, pointer, onSeek, playTo } = renderProgress(60, 200)
    drawn()
    pointer.press(path[0])
    for (const percent of path.slice(1)) pointer.move(percent)
    pointer.release(path.at(-1)!)

    expect(onSeek).not.toHaveBeenCalled()
    playTo(100)
    expect(drawn()).toHaveAttribute('aria-valuenow', '100')
  })

  it('a press on the thumb itself takes it where it is, and a move then drags it', () => {
    const { drawn, onSeek, slider } = renderProgress(60, 200)
    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 90, clientY: 8, button: 0 })
    expect(drawn()).toHaveAttribute('aria-valuenow', '60')
    expect(slider).toHaveFocus()
    fireEvent.pointerUp(slider, { pointerId: 1, clientX: 90, clientY: 8, button: 0 })
    expect(onSeek).not.toHaveBeenCalled()

    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 30, clientY: 8, button: 0 })
    fireEvent.pointerMove(slider, { pointerId: 1, clientX: 45, clientY: 8, button: 0 })
    expect(drawn()).toHaveAttribute('aria-valuenow', '90')
    fireEvent.pointerUp(slider, { pointerId: 1, clientX: 45, clientY: 8, button: 0 })
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(90)
  })

  it('a pressed point away from the thumb seeks there on release', () => {
    const { pointer, onSeek } = renderProgress(60, 200)
    pointer.press(10)
    pointer.release(10)
    expect(onSeek).toHaveBeenCalledExactlyOnceWith(20)
  })

  it('a cancelled drag seeks nothing and follows the position again', () => {
    const { drawn, slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(70)
    fireEvent.pointerCancel(slider.closest('[data-slot="slider"]')!, { pointerId: 1 })
    playTo(100)
    expect(drawn()).toHaveAttribute('aria-valuenow', '100')
    expect(onSeek).not.toHaveBeenCalled()
  })

  it.each([
    ['ArrowRight', 65],
    ['ArrowUp', 65],
    ['ArrowLeft', 55],
    ['ArrowDown', 55],
    ['PageUp', 110],
    ['PageDown', 10],
    ['Home', 0],
    ['End', 200],
  ])('a key step %s seeks at once to %d s and leaves no drag behind', (key, seconds) => {
    const { drawn, onSeek, playTo, keys } = renderProgress(60, 200)
    keys(key)
    expect(onSeek).toHaveBeenCalledOnce()
    expect(onSeek.mock.calls[0][0]).toBeCloseTo(seconds, 6)
    expect(drawn()).toHaveAttribute('aria-valuenow', String(seconds))

    playTo(seconds + 0.25)
    playTo(100)
    expect(drawn()).toHaveAttribute('aria-valuenow', '100')
  })

  it('steps by 5 s from the last seek, within the track', () => {
    const { onSeek, keys } = renderProgress(192, 200)
    keys('ArrowLeft', 'ArrowLeft', 'ArrowRight', 'PageUp')
    expect(onSeek.mock.calls.map(([seconds]) => seconds)).toEqual([187, 182, 187, 200])
    keys('PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown')
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })

  it('with no length a seek goes to 0 s', () => {
    const { drawn, pointer, onSeek, keys } = renderProgress(42, 0)
    pointer.press(50)
    pointer.move(80)
    expect(drawn()).toHaveAttribute('aria-valuetext', '0:00 of 0:00')
    pointer.release(80)
    expect(onSeek).toHaveBeenLastCalledWith(0)

    keys('ArrowRight')
    expect(onSeek).toHaveBeenCalledTimes(2)
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })
})
