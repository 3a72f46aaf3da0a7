import { act, render } from '@testing-library/react'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, expect, it, vi } from 'vitest'
import { STEP_MS } from '../drawing-clock'
import { SeenClock } from '../drawing-clock-test-support'
import { EqualizerBars } from './EqualizerBars'

// Read from disk: the test runner hands style sheets to modules as empty text.
const styles = readFileSync(join(import.meta.dirname, '../../index.css'), 'utf8')

afterEach(() => {
  vi.useRealTimers()
})

it('holds the wave paused and moves it on in the drawing clock’s steps, which stop with the bars', () => {
  vi.useFakeTimers()
  const { container, unmount } = render(<EqualizerBars />, { wrapper: SeenClock })
  const row = container.firstElementChild as HTMLElement
  const bars = Array.from(row.children) as HTMLElement[]
  expect(bars.map((bar) => [bar.style.animationDuration, bar.style.animationDelay])).toEqual([
    ['0.9s', 'calc(0ms - var(--wave-time, 0s))'],
    ['0.7s', 'calc(180ms - var(--wave-time, 0s))'],
    ['1.1s', 'calc(90ms - var(--wave-time, 0s))'],
    ['0.8s', 'calc(270ms - var(--wave-time, 0s))'],
  ])
  for (const bar of bars) expect(bar.style.animationPlayState).toBe('paused')

  // The first step starts the wave; each later one moves it on by a step, give or take the frame's wait.
  act(() => {
    vi.advanceTimersByTime(STEP_MS * 5 + 20)
  })
  expect(parseFloat(row.style.getPropertyValue('--wave-time'))).toBeCloseTo((STEP_MS * 4) / 1000, 1)

  unmount()
  expect(vi.getTimerCount()).toBe(0)
})

// Each step of the wave must not lay out the page: it moves the bars by transform alone.
it('moves the bars by transform alone', () => {
  const keyframes = /@keyframes wave\s*\{((?:[^{}]*\{[^{}]*\})*)\s*\}/.exec(styles)?.[1]
  expect(keyframes).toBeDefined()
  const properties = [...keyframes!.matchAll(/([\w-]+)\s*:/g)].map((match) => match[1])
  expect(properties.length).toBeGreaterThan(0)
  expect(new Set(properties)).toEqual(new Set(['transform']))
})
