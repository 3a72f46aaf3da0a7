import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { STEP_MS, createDrawingClock } from './drawing-clock'
import { createStore } from './frame-context'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

// A clock with a progress-like part (drawn when it asks) and a bars-like part
// (drawn in steps); each counts its draws.
function startClock() {
  const seen = createStore(true)
  const clock = createDrawingClock(seen)
  const draws = { asked: 0, stepping: 0 }
  const asked = clock.add(() => (draws.asked += 1))
  const stepping = clock.add(() => (draws.stepping += 1), { stepping: true })
  return { draws, asked, stepping, show: (shown: boolean) => seen.set(shown) }
}

describe('the drawing clock', () => {
  it('draws a part that asks at once, and a stepping part every step, each on its own', () => {
    const { draws, asked } = startClock()
    asked.request()
    expect(draws).toEqual({ asked: 1, stepping: 0 })
    vi.advanceTimersByTime(STEP_MS * 4)
    expect(draws).toEqual({ asked: 1, stepping: 4 })
  })

  it('unseen, draws nothing and arms nothing; seen again, draws at once what asked and what steps', () => {
    const { draws, asked, show } = startClock()
    vi.advanceTimersByTime(STEP_MS)
    show(false)
    expect(vi.getTimerCount()).toBe(0)
    asked.request()
    asked.request()
    vi.advanceTimersByTime(STEP_MS * 10)
    expect(draws).toEqual({ asked: 0, stepping: 1 })
    expect(vi.getTimerCount()).toBe(0)

    show(true)
    expect(draws).toEqual({ asked: 1, stepping: 2 })
    vi.advanceTimersByTime(STEP_MS)
    expect(draws).toEqual({ asked: 1, stepping: 3 })
  })

  it('seen again, leaves alone a part that did not ask meanwhile', () => {
    const { draws, show } = startClock()
    show(false)
    show(true)
    expect(draws.asked).toBe(0)
  })

  it('stops with its last stepping part, and a removed part asks in vain', () => {
    const { draws, asked, stepping } = startClock()
    stepping.remove()
    expect(vi.getTimerCount()).toBe(0)
    asked.remove()
    asked.request()
    expect(draws).toEqual({ asked: 0, stepping: 0 })
  })
})
