// What the kit's slider and tooltip need from a browser that the test DOM
// lacks (size observation, pointer capture, a measured width), and a pointer
// driven by percent along a slider. Imported by the control tests only.
import { fireEvent } from '@testing-library/react'

class StillResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= StillResizeObserver

const captures = new WeakMap<Element, Set<number>>()
if (!('setPointerCapture' in Element.prototype)) {
  Object.assign(Element.prototype, {
    setPointerCapture(this: Element, pointerId: number) {
      captures.set(this, (captures.get(this) ?? new Set()).add(pointerId))
    },
    hasPointerCapture(this: Element, pointerId: number) {
      return captures.get(this)?.has(pointerId) ?? false
    },
    releasePointerCapture(this: Element, pointerId: number) {
      captures.get(this)?.delete(pointerId)
    },
  })
}

/**
 * A pointer on the slider whose thumb is `thumb` (the element with the slider
 * role), laid out 100 px wide from x = 0 so that x is the percent of the range.
 */
export function pointerOn(thumb: HTMLElement) {
  const root = thumb.closest<HTMLElement>('[data-slot="slider"]')
  if (!root) throw new Error('not a kit slider thumb')
  root.getBoundingClientRect = () => new DOMRect(0, 0, 100, 16)
  const at = (percent: number) => ({ pointerId: 1, clientX: percent, clientY: 8, button: 0 })
  return {
    press: (percent: number) => fireEvent.pointerDown(root, at(percent)),
    move: (percent: number) => fireEvent.pointerMove(root, at(percent)),
    release: (percent: number) => fireEvent.pointerUp(root, at(percent)),
  }
}
