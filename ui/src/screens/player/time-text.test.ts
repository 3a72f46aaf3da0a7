import { describe, expect, it } from 'vitest'
import { formatTime } from './time-text'

describe('formatTime', () => {
  it.each([
    [0, '0:00'],
    [0.99, '0:00'],
    [9, '0:09'],
    [59.9, '0:59'],
    [60, '1:00'],
    [61.5, '1:01'],
    [65.9, '1:05'],
    [599, '9:59'],
    [3599, '59:59'],
    [3600, '60:00'],
    [3725, '62:05'],
    [36000, '600:00'],
  ])('%d s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text)
  })

  it.each([-1, -61, Number.NaN, Number.POSITIVE_INFINITY])('%d s reads 0:00 instead of a broken text', (seconds) => {
    expect(formatTime(seconds)).toBe('0:00')
  })
})
