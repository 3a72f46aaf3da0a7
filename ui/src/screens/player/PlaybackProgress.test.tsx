import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SeenClock } from '../drawing-clock-test-support'
import { createStore } from '../frame-context'
import { PlaybackProgress } from './PlaybackProgress'
import { pointerOn } from './slider-test-support'

// A seek is held for a while: its timer runs on fake time.
beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function renderProgress(currentTime: number, duration: number) {
  const onSeek = vi.fn<(seconds: number) => void>()
  const position = createStore({ position: currentTime, duration })
  render(<PlaybackProgress position={position} onSeek={onSeek} />, { wrapper: SeenClock })
  const slider = screen.getByRole('slider', { name: 'Playback progress' })
  return {
    onSeek,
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
    const { slider, playTo } = renderProgress(60, 200)
    expect(slider).toHaveAttribute('aria-valuenow', '60')
    expect(slider).toHaveAttribute('aria-valuemax', '200')
    expect(slider).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
    expect(screen.getByText('1:00')).toBeInTheDocument()
    expect(screen.getByText('3:20')).toBeInTheDocument()

    playTo(100.75)
    expect(slider).toHaveAttribute('aria-valuenow', '100')
    expect(slider).toHaveAttribute('aria-valuetext', '1:40 of 3:20')
  })

  it('moves the fill and the thumb to the position, each by a transform', () => {
    const { slider, playTo } = renderProgress(50, 200)
    const root = slider.closest<HTMLElement>('[data-slot="slider"]')!
    const moved = () => [...root.querySelectorAll<HTMLElement>('[style]')].map((part) => part.style.transform)
    expect(moved()).toEqual(['translateX(-75.00%)', 'translateX(25.00%)'])
    playTo(150)
    expect(moved()).toEqual(['translateX(-25.00%)', 'translateX(75.00%)'])
  })

  it.each([
    // 400 px for 200 s: 2 px a second, so the thumb waits for the next second.
    [200, 60, [60.25, 60.5, 60.75], 61],
    // 400 px for 20 s: 20 px a second, so it moves on every 4 px in between too.
    [20, 10, [10.1], 10.25],
  ])('on a laid-out slider moves the thumb of a %d s track with the elapsed text, or when it lags 4 px', (duration, start, still, moved) => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly report: ResizeObserverCallback) {}
        observe(target: Element) {
          this.report([{ target, contentRect: { width: 400 } } as unknown as ResizeObserverEntry], this as never)
        }
        disconnect() {}
      },
    )
    const { slider, playTo } = renderProgress(start, duration)
    const thumbAt = () => (slider.parentElement as HTMLElement).style.transform
    const drawn = thumbAt()
    for (const time of still) playTo(time)
    expect(thumbAt()).toBe(drawn)
    playTo(moved)
    expect(thumbAt()).toBe(`translateX(${((moved / duration) * 100).toFixed(2)}%)`)
  })

  it('changes the time texts and the read-out only when a whole second changes', () => {
    const { slider, playTo } = renderProgress(60, 200)
    const changes = new MutationObserver(() => {})
    changes.observe(slider.closest('[data-slot="slider"]')!.parentElement!, {
      subtree: true,
      childList: true,
      characterData: true,
      attributeFilter: ['aria-valuenow', 'aria-valuetext'],
    })
    playTo(60.25)
    playTo(60.5)
    expect(changes.takeRecords()).toEqual([])
    playTo(61)
    // The elapsed text, the value and the value text.
    expect(changes.takeRecords()).toHaveLength(3)
    changes.disconnect()
  })

  it('with no length yet shows the slider at 0, the elapsed time and 0:00 as total', () => {
    const { slider } = renderProgress(42, 0)
    expect(slider).toHaveAttribute('aria-valuenow', '0')
    expect(slider).toHaveAttribute('aria-valuetext', '0:42 of 0:00')
  })

  it('keeps the thumb on the track when the position runs past the length', () => {
    const { slider } = renderProgress(201.5, 200)
    expect(slider).toHaveAttribute('aria-valuenow', '200')
    expect(slider).toHaveAttribute('aria-valuetext', '3:21 of 3:20')
  })

  it('shows the dragged time at once, ignores the playing position meanwhile, and seeks once on release', () => {
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(40)
    pointer.move(75)
    expect(slider).toHaveAttribute('aria-valuenow', '150')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    playTo(61)
    expect(slider).toHaveAttribute('aria-valuenow', '150')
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
    expect(slider).toHaveAttribute('aria-valuenow', '150')
    expect(slider).toHaveAttribute('aria-valuetext', '2:30 of 3:20')

    // Both reported between two frames: the first lets the seek go.
    playTo(150.25)
    playTo(152)
    expect(slider).toHaveAttribute('aria-valuenow', '152')
    expect(slider).toHaveAttribute('aria-valuetext', '2:32 of 3:20')
  })

  it('lets go of a seek that the position never reaches', () => {
    const { slider, keys, playTo } = renderProgress(60, 200)
    keys('ArrowRight')
    playTo(60.5)
    expect(slider).toHaveAttribute('aria-valuetext', '1:05 of 3:20')
    act(() => {
      vi.advanceTimersByTime(2000)
    })
    expect(slider).toHaveAttribute('aria-valuetext', '1:00 of 3:20')
  })

  it('lets go of a seek when the track changes', () => {
    const { slider, keys, playTo } = renderProgress(60, 200)
    keys('PageUp')
    expect(slider).toHaveAttribute('aria-valuetext', '1:50 of 3:20')
    // The next track starts.
    playTo(3, 180)
    expect(slider).toHaveAttribute('aria-valuetext', '0:03 of 3:00')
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
    expect(slider).toHaveAttribute('aria-valuenow', '100')
  })

  it('a press on the thumb itself takes it where it is, and a move then drags it', () => {
    const { slider, onSeek } = renderProgress(60, 200)
    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 90, clientY: 8, button: 0 })
    expect(slider).toHaveAttribute('aria-valuenow', '60')
    expect(slider).toHaveFocus()
    fireEvent.pointerUp(slider, { pointerId: 1, clientX: 90, clientY: 8, button: 0 })
    expect(onSeek).not.toHaveBeenCalled()

    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 30, clientY: 8, button: 0 })
    fireEvent.pointerMove(slider, { pointerId: 1, clientX: 45, clientY: 8, button: 0 })
    expect(slider).toHaveAttribute('aria-valuenow', '90')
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
    const { slider, pointer, onSeek, playTo } = renderProgress(60, 200)
    pointer.press(70)
    fireEvent.pointerCancel(slider.closest('[data-slot="slider"]')!, { pointerId: 1 })
    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '100')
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
    const { slider, onSeek, playTo, keys } = renderProgress(60, 200)
    keys(key)
    expect(onSeek).toHaveBeenCalledOnce()
    expect(onSeek.mock.calls[0][0]).toBeCloseTo(seconds, 6)
    expect(slider).toHaveAttribute('aria-valuenow', String(seconds))

    playTo(seconds + 0.25)
    playTo(100)
    expect(slider).toHaveAttribute('aria-valuenow', '100')
  })

  it('steps by 5 s from the last seek, within the track', () => {
    const { onSeek, keys } = renderProgress(192, 200)
    keys('ArrowLeft', 'ArrowLeft', 'ArrowRight', 'PageUp')
    expect(onSeek.mock.calls.map(([seconds]) => seconds)).toEqual([187, 182, 187, 200])
    keys('PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown')
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })

  it('with no length a seek goes to 0 s', () => {
    const { slider, pointer, onSeek, keys } = renderProgress(42, 0)
    pointer.press(50)
    pointer.move(80)
    expect(slider).toHaveAttribute('aria-valuetext', '0:00 of 0:00')
    pointer.release(80)
    expect(onSeek).toHaveBeenLastCalledWith(0)

    keys('ArrowRight')
    expect(onSeek).toHaveBeenCalledTimes(2)
    expect(onSeek).toHaveBeenLastCalledWith(0)
  })
})
