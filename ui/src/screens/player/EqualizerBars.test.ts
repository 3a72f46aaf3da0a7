import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'

// Read from disk: the test runner hands style sheets to modules as empty text.
const styles = readFileSync(join(import.meta.dirname, '../../index.css'), 'utf8')

describe('the wave animation', () => {
  // The bars bounce for as long as a row is current; animating anything but
  // the transform would lay out and paint the page on every frame.
  it('moves the bars by transform alone', () => {
    const keyframes = /@keyframes wave\s*\{((?:[^{}]*\{[^{}]*\})*)\s*\}/.exec(styles)?.[1]
    expect(keyframes).toBeDefined()
    const properties = [...keyframes!.matchAll(/([\w-]+)\s*:/g)].map((match) => match[1])
    expect(properties.length).toBeGreaterThan(0)
    expect(new Set(properties)).toEqual(new Set(['transform']))
  })
})
