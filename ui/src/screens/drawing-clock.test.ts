import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { STEP_MS, createDrawingClock } from './drawing-clock'
import { createStore } from './frame-context'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

// A clock with a progress-like part (drawn when asked) and, once `step` is
// called, a bars-like part (drawn in steps); each part counts its draws.
function startClock() {
  const seen = createStore(true)
  const clock = createDrawingClock(seen)
  const draws = { asked: 0, stepping: 0 }
  const removeAsked = clock.add(() => (draws.asked += 1))
  vi.advanceTimersToNextFrame()
  draws.asked = 0
  let removeStepping = () => {}
  return {
    clock,
    draws,
    show: (shown: boolean) => seen.set(shown),
    step: () => {
      removeStepping = clock.add(() => (draws.stepping += 1), { stepping: true })
    },
    removeAll: () => {
      removeAsked()
      removeStepping()
    },
  }
}

describe('the drawing clock', () => {
  it('draws an asked-for part in the next animation frame, once for all asks, and then sleeps', () => {
    const { clock, draws } = startClock()
    expect(vi.getTimerCount()).toBe(0)

    clock.request()
    clock.request()
    expect(vi.getTimerCount()).toBe(1)
    expect(draws.asked).toBe(0)
    vi.advanceTimersToNextFrame()
    expect(draws.asked).toBe(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('with a stepping part draws every part in the same frames, one every step', () => {
    const { clock, draws, step } = startClock()
    step()
    vi.advanceTimersByTime(STEP_MS * 4 + 20)
    expect(draws).toEqual({ asked: 4, stepping: 4 })

    // An ask waits for the next step rather than adding a frame of its own.
    clock.request()
    vi.advanceTimersByTime(STEP_MS / 2)
    expect(draws).toEqual({ asked: 4, stepping: 4 })
    vi.advanceTimersByTime(STEP_MS / 2)
    expect(draws).toEqual({ asked: 5, stepping: 5 })
  })

  it('draws an operator’s move in the next animation frame even between steps', () => {
    const { clock, draws, step } = startClock()
    step()
    vi.advanceTimersByTime(STEP_MS + 20)
    expect(draws.stepping).toBe(1)
    clock.request(true)
    vi.advanceTimersToNextFrame()
    expect(draws).toEqual({ asked: 2, stepping: 2 })
  })

  it('unseen, arms nothing whatever is asked, and seen again draws every part in its first frame', () => {
    const { clock, draws, show, step } = startClock()
    step()
    vi.advanceTimersByTime(STEP_MS + 20)
    show(false)
    expect(vi.getTimerCount()).toBe(0)
    clock.request()
    clock.request(true)
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(STEP_MS * 10)
    expect(draws).toEqual({ asked: 1, stepping: 1 })

    show(true)
    vi.advanceTimersToNextFrame()
    expect(draws).toEqual({ asked: 2, stepping: 2 })
    vi.advanceTimersByTime(STEP_MS + 20)
    expect(draws).toEqual({ asked: 3, stepping: 3 })
  })

  it('stops when its last part goes', () => {
    const { clock, step, removeAll } = startClock()
    step()
    clock.request(true)
    removeAll()
    expect(vi.getTimerCount()).toBe(0)
  })
})
