// The one clock that moves the player's drawn parts (the progress, the bars),
// and only while the view can be seen: unseen, it draws nothing and arms no
// timer, and once seen again it draws every part that changed meanwhile at
// once, so nothing stale stays on screen.
//
// The window draws in software, where each rendering update costs several
// milliseconds whatever it changes, and one update that changes two distant
// parts (the bars, the progress) costs more than two updates of one each. So a
// part asked to draw does so in the task that asked (a position push makes one
// small update), and the bars step on their own timer.
import { createContext, use } from 'react'
import type { Readable } from './frame-context'

/** How far apart the steps of a stepping part (the bars) are. */
export const STEP_MS = 125

/** Draws a part from its current state; `now` is the time in ms. */
export type Draw = (now: number) => void

export interface DrawnPart {
  /** Draws the part now if the view is seen, else as soon as it is. */
  request(): void
  /** Takes the part off the clock; the clock stops with its last stepping part. */
  remove(): void
}

export interface DrawingClock {
  /** A stepping part is drawn every STEP_MS while seen; any part whenever it asks. */
  add(draw: Draw, options?: { stepping?: boolean }): DrawnPart
}

interface Part {
  draw: Draw
  stepping: boolean
  // Asked for while unseen.
  due: boolean
}

export function createDrawingClock(seen: Readable<boolean>): DrawingClock {
  const parts = new Set<Part>()
  let step: ReturnType<typeof setTimeout> | undefined

  const draw = (part: Part, now: number) => {
    part.due = false
    part.draw(now)
  }

  // Arms the step timer while a stepping part is seen, and nothing else.
  function plan() {
    const stepping = seen.get() && [...parts].some((part) => part.stepping)
    if (!stepping) {
      clearTimeout(step)
      step = undefined
    } else step ??= setTimeout(runStep, STEP_MS)
  }

  function runStep() {
    step = undefined
    const now = performance.now()
    for (const part of [...parts]) if (part.stepping) draw(part, now)
    plan()
  }

  seen.subscribe(() => {
    if (seen.get()) {
      const now = performance.now()
      for (const part of [...parts]) if (part.due || part.stepping) draw(part, now)
    }
    plan()
  })

  return {
    add(drawPart, { stepping = false } = {}) {
      const part: Part = { draw: drawPart, stepping, due: false }
      parts.add(part)
      plan()
      return {
        request() {
          if (!parts.has(part)) return
          if (seen.get()) draw(part, performance.now())
          else part.due = true
        },
        remove() {
          parts.delete(part)
          plan()
        },
      }
    },
  }
}

export const DrawingClockContext = createContext<DrawingClock | null>(null)

export function useDrawingClock(): DrawingClock {
  const clock = use(DrawingClockContext)
  if (!clock) throw new Error('a moving part was drawn without the drawing clock')
  return clock
}
