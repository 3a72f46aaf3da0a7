// The player's two presentations and the window shape each one takes.
import { useCallback, useEffect, useState } from 'react'
import type { Bridge } from '../../bridge/client'

export type ViewMode = 'desktop' | 'compact'

const MIN_SIZE = { width: 400, height: 760 }

export const WINDOW_SIZES: Record<ViewMode, { width: number; height: number }> = {
  compact: { width: 400, height: 760 },
  desktop: { width: 1300, height: 700 },
}

/**
 * Reshapes the window for a mode. The frame is made resizable before the new
 * size is set, since a fixed frame may refuse it. A failing step ends the
 * sequence without a word: the layout has switched already and stays.
 */
export async function applyViewMode(bridge: Bridge, mode: ViewMode): Promise<void> {
  try {
    await bridge.call('window.setMinSize', MIN_SIZE)
    await bridge.call('window.setResizable', { resizable: true })
    await bridge.call('window.setSize', WINDOW_SIZES[mode])
    await bridge.call('window.setResizable', { resizable: mode === 'desktop' })
    await bridge.call('window.center')
  } catch {
    // The next switch tries the whole sequence again.
  }
}

/**
 * The player screen's mode. Every opening of the screen starts in desktop and
 * shapes the window for it; a switch redraws at once and reshapes without
 * waiting, so two quick switches run side by side, each in its own order.
 */
export function useViewMode(bridge: Bridge) {
  const [viewMode, setMode] = useState<ViewMode>('desktop')

  useEffect(() => {
    void applyViewMode(bridge, 'desktop')
  }, [bridge])

  const toggleViewMode = useCallback(() => {
    const next: ViewMode = viewMode === 'compact' ? 'desktop' : 'compact'
    setMode(next)
    void applyViewMode(bridge, next)
  }, [bridge, viewMode])

  return { viewMode, toggleViewMode }
}
