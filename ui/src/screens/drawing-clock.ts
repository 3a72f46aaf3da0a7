// The one clock that moves the player's drawn parts (the progress, the bars).
// The window draws in software, so every change costs a repaint: the parts are
// drawn together, in animation frames, and only while the view can be seen.
// Unseen, the clock asks for no frame and arms no timer; seen again, its first
// frame draws the current state.
import { createContext, use } from 'react'
import type { Readable } from './frame-context'

/** How far apart the frames of a stepping part (the bars) are. */
export const STEP_MS = 125

/** Draws a part from its current state; `now` is the frame's time in ms. */
export type Draw = (now: number) => void

export interface DrawingClock {
  /**
   * Calls `draw` in every frame the clock runs, until the returned function is
   * called. A stepping part keeps the clock running every STEP_MS while seen;
   * any other part is drawn in the frames asked for, and in the steps.
   */
  add(draw: Draw, options?: { stepping?: boolean }): () => void
  /**
   * Asks for a frame: the next step when the clock steps anyway, else the next
   * animation frame; `soon` asks for the next animation frame in any case (the
   * operator's own moves). Unseen, nothing: the first frame once seen draws.
   */
  request(soon?: boolean): void
}

export function createDrawingClock(seen: Readable<boolean>): DrawingClock {
  const parts = new Map<Draw, { stepping: boolean }>()
  let stepping = 0
  let frame: number | null = null
  let step: ReturnType<typeof setTimeout> | null = null
  // A frame was asked for and has not run yet.
  let due = false

  function stopStep() {
    if (step !== null) clearTimeout(step)
    step = null
  }

  function stopAll() {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    stopStep()
  }

  function askFrame() {
    stopStep()
    frame ??= requestAnimationFrame(runFrame)
  }

  function runFrame(now: number) {
    frame = null
    due = false
    for (const draw of [...parts.keys()]) draw(now)
    plan()
  }

  // Arms what the state needs and nothing more.
  function plan() {
    if (!seen.get() || parts.size === 0) return stopAll()
    if (frame !== null) return
    if (due && stepping === 0) return askFrame()
    if (stepping > 0) step ??= setTimeout(askFrame, STEP_MS)
    else stopStep()
  }

  seen.subscribe(() => {
    due = true
    if (seen.get()) askFrame()
    plan()
  })

  return {
    add(draw, { stepping: steps = false } = {}) {
      parts.set(draw, { stepping: steps })
      if (steps) stepping += 1
      due = true
      plan()
      return () => {
        if (!parts.delete(draw)) return
        if (steps) stepping -= 1
        plan()
      }
    },
    request(soon = false) {
      due = true
      if (soon && seen.get() && parts.size > 0) askFrame()
      else plan()
    },
  }
}

export const DrawingClockContext = createContext<DrawingClock | null>(null)

export function useDrawingClock(): DrawingClock {
  const clock = use(DrawingClockContext)
  if (!clock) throw new Error('a moving part was drawn without the drawing clock')
  return clock
}
