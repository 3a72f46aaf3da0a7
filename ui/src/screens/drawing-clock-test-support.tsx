// The drawing clock of a view that is always seen, for tests that draw the
// moving parts without the frame.
import { useState, type ReactNode } from 'react'
import { DrawingClockContext, createDrawingClock } from './drawing-clock'
import { createStore } from './frame-context'

export function SeenClock({ children }: { children: ReactNode }) {
  const [clock] = useState(() => createDrawingClock(createStore(true)))
  return <DrawingClockContext value={clock}>{children}</DrawingClockContext>
}
