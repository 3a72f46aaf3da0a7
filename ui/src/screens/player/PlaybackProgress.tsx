// The progress slider with the elapsed and total times under it. The position
// comes about four times a second: rather than redraw the control for it, the
// drawing clock moves the fill and the thumb by a transform each and changes a
// text only when its whole second changes. A pointer drag is held here and
// only its end asks for a seek, so the engine is not made to seek on every move.
import { memo, useLayoutEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react'
import type { PositionState } from '../../bridge/protocol'
import { useDrawingClock, type DrawingClock, type DrawnPart } from '../drawing-clock'
import type { Readable } from '../frame-context'
import { cn } from '../kit/cn'
import { formatTime } from './time-text'

interface PlaybackProgressProps {
  /** Seconds; read when drawn, so a new position redraws nothing. */
  position: Readable<PositionState>
  onSeek: (seconds: number) => void
  compact?: boolean
}

// An arrow key moves this far; a page key ten times as far, as sliders do.
const KEY_STEP_SECONDS = 5
const KEY_STEPS: Record<string, number> = {
  ArrowRight: 1,
  ArrowUp: 1,
  ArrowLeft: -1,
  ArrowDown: -1,
  PageUp: 10,
  PageDown: -10,
}
// A reported position this close to the asked one shows that the seek was taken.
const CAUGHT_UP_SECONDS = 1
// A seek that the position never reaches (refused, or the track ended) lets go after this.
const HOLD_LIMIT_MS = 2000
// Every update of the software-drawn window costs milliseconds, whatever it
// moves: while playing, the fill and the thumb move with the elapsed text, once
// a second, and in between only when they would lag this far behind (a short
// track crosses the slider quickly).
const MOST_LAG_PX = 4

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
// The pointer sets the slider's value, a percent, in steps of 0.1.
const toStep = (percent: number) => Math.round(clamp(percent, 0, 100) * 10) / 10

interface HeldSeek {
  seconds: number
  duration: number
}

interface Parts {
  root: HTMLDivElement
  fill: HTMLDivElement
  mover: HTMLDivElement
  thumb: HTMLSpanElement
  elapsed: HTMLSpanElement
  total: HTMLSpanElement
}

/** What the control shows, from the position, a drag and a held seek. */
function shownProgress({ position, duration }: PositionState, drag: number | null, held: HeldSeek | null) {
  const followed = held ? held.seconds : position
  const shown = drag === null ? followed : (drag / 100) * duration
  const length = duration > 0 ? duration : 0
  // A position reported a little past the end must not push the thumb off the track.
  const fraction = drag !== null ? drag / 100 : length > 0 ? clamp(shown / length, 0, 1) : 0
  return {
    followed,
    fraction,
    seconds: Math.floor(length > 0 ? clamp(shown, 0, length) : 0),
    length: Math.floor(length),
    elapsed: formatTime(shown),
    total: formatTime(duration),
  }
}

// The control's state lives here, outside React: the pointer and the position
// change it, the drawing clock draws it.
class ProgressControl {
  onSeek: (seconds: number) => void = () => {}
  // Percent under the pointer while the thumb is dragged, else null.
  private drag: number | null = null
  private valueAtPress = 0
  // The last seek, shown until the position reaches it: positions reported
  // before the engine took it would pull the thumb back for a moment.
  private held: HeldSeek | null = null
  private holdTimer: ReturnType<typeof setTimeout> | undefined
  private readonly written = new Map<string, string>()
  private readonly drawn: DrawnPart
  private drawnFraction = 0
  /** The slider's width in px once laid out; 0 draws every move. */
  width = 0

  constructor(
    private readonly position: Readable<PositionState>,
    clock: DrawingClock,
    private readonly parts: Parts,
  ) {
    this.drawn = clock.add(this.draw)
  }

  dispose() {
    this.drawn.remove()
    clearTimeout(this.holdTimer)
  }

  private shown() {
    return shownProgress(this.position.get(), this.drag, this.held)
  }

  private write(key: string, value: string, apply: (value: string) => void) {
    if (this.written.get(key) === value) return
    this.written.set(key, value)
    apply(value)
  }

  readonly draw = () => {
    const shown = this.shown()
    const { fill, mover, thumb, elapsed, total } = this.parts
    const lag = Math.abs(shown.fraction - this.drawnFraction) * this.width
    const moves = this.drag !== null || this.width === 0 || lag >= MOST_LAG_PX
    if (moves || this.written.get('elapsed') !== shown.elapsed) {
      this.drawnFraction = shown.fraction
      const percent = shown.fraction * 100
      // The fill spans the track and slides in from the left; the thumb rides a
      // layer as wide as its travel, so its centre stays on the track at the ends.
      this.write('fill', `translateX(${(percent - 100).toFixed(2)}%)`, (t) => (fill.style.transform = t))
      this.write('thumb', `translateX(${percent.toFixed(2)}%)`, (t) => (mover.style.transform = t))
    }
    this.write('now', String(shown.seconds), (v) => thumb.setAttribute('aria-valuenow', v))
    this.write('max', String(shown.length), (v) => thumb.setAttribute('aria-valuemax', v))
    this.write('text', `${shown.elapsed} of ${shown.total}`, (v) => thumb.setAttribute('aria-valuetext', v))
    this.write('elapsed', shown.elapsed, (v) => (elapsed.textContent = v))
    this.write('total', shown.total, (v) => (total.textContent = v))
  }

  readonly followPosition = () => {
    const { position, duration } = this.position.get()
    const held = this.held
    if (held && (Math.abs(position - held.seconds) < CAUGHT_UP_SECONDS || duration !== held.duration)) this.letGo()
    this.drawn.request()
  }

  private letGo() {
    clearTimeout(this.holdTimer)
    this.held = null
  }

  private seek(seconds: number) {
    this.letGo()
    this.held = { seconds, duration: this.position.get().duration }
    this.holdTimer = setTimeout(() => {
      this.held = null
      this.drawn.request()
    }, HOLD_LIMIT_MS)
    this.onSeek(seconds)
    this.drawn.request()
  }

  // Arrow and page keys step by seconds from what the thumb shows; Home and
  // End go to the ends.
  key(event: KeyboardEvent) {
    const { duration } = this.position.get()
    const steps = KEY_STEPS[event.key]
    let seconds: number
    if (steps !== undefined) seconds = this.shown().followed + steps * KEY_STEP_SECONDS
    else if (event.key === 'Home') seconds = 0
    else if (event.key === 'End') seconds = duration
    else return
    event.preventDefault()
    this.seek(clamp(seconds, 0, Math.max(0, duration)))
  }

  // A press on the track puts the thumb there; one on the thumb takes it
  // where it is. Either way the pointer drags it from then on.
  press(event: PointerEvent) {
    const target = event.target as HTMLElement
    target.setPointerCapture(event.pointerId)
    event.preventDefault()
    this.parts.thumb.focus({ preventScroll: true })
    this.valueAtPress = toStep(this.shown().fraction * 100)
    if (target !== this.parts.thumb) this.dragTo(event.clientX)
  }

  move(event: PointerEvent) {
    if ((event.target as HTMLElement).hasPointerCapture(event.pointerId)) this.dragTo(event.clientX)
  }

  // A value that differs from the one at the press is sought, once.
  release(event: PointerEvent) {
    const target = event.target as HTMLElement
    if (!target.hasPointerCapture(event.pointerId)) return
    target.releasePointerCapture(event.pointerId)
    const value = this.drag
    this.drag = null
    if (value !== null && value !== this.valueAtPress) this.seek((value / 100) * this.position.get().duration)
    else this.drawn.request()
  }

  cancel() {
    this.drag = null
    this.drawn.request()
  }

  private dragTo(clientX: number) {
    const rect = this.parts.root.getBoundingClientRect()
    this.drag = rect.width > 0 ? toStep(((clientX - rect.left) / rect.width) * 100) : 0
    this.drawn.request()
  }
}

export const PlaybackProgress = memo(function PlaybackProgress({
  position,
  onSeek,
  compact = false,
}: PlaybackProgressProps) {
  const clock = useDrawingClock()
  const root = useRef<HTMLDivElement>(null)
  const fill = useRef<HTMLDivElement>(null)
  const mover = useRef<HTMLDivElement>(null)
  const thumb = useRef<HTMLSpanElement>(null)
  const elapsed = useRef<HTMLSpanElement>(null)
  const total = useRef<HTMLSpanElement>(null)
  const control = useRef<ProgressControl | null>(null)

  useLayoutEffect(() => {
    const parts = {
      root: root.current!,
      fill: fill.current!,
      mover: mover.current!,
      thumb: thumb.current!,
      elapsed: elapsed.current!,
      total: total.current!,
    }
    const current = new ProgressControl(position, clock, parts)
    control.current = current
    current.draw()
    const unfollow = position.subscribe(current.followPosition)
    const sizes = new ResizeObserver(([entry]) => {
      if (entry) current.width = entry.contentRect.width
    })
    sizes.observe(parts.root)
    return () => {
      sizes.disconnect()
      unfollow()
      current.dispose()
      control.current = null
    }
  }, [position, clock])

  useLayoutEffect(() => {
    if (control.current) control.current.onSeek = onSeek
  })

  return (
    <div className={cn('flex w-full flex-col', compact ? 'gap-1' : 'gap-2 px-2')}>
      <div
        ref={root}
        data-slot="slider"
        className="relative flex w-full touch-none items-center select-none"
        onPointerDown={(event) => control.current?.press(event)}
        onPointerMove={(event) => control.current?.move(event)}
        onPointerUp={(event) => control.current?.release(event)}
        onPointerCancel={() => control.current?.cancel()}
      >
        <div className="relative h-1 w-full grow overflow-hidden rounded-full bg-muted">
          <div ref={fill} className="absolute inset-0 bg-primary" />
        </div>
        <div ref={mover} className="pointer-events-none absolute inset-y-0 right-3 left-0 flex items-center">
          <span
            ref={thumb}
            role="slider"
            tabIndex={0}
            aria-label="Playback progress"
            aria-valuemin={0}
            aria-orientation="horizontal"
            onKeyDown={(event) => control.current?.key(event)}
            className={cn(
              'pointer-events-auto relative block size-3 shrink-0 rounded-full border border-ring bg-white ring-ring/50',
              'transition outline-none after:absolute after:-inset-2 hover:ring-3 focus-visible:ring-3 active:ring-3',
            )}
          />
        </div>
      </div>
      <div
        className={cn('flex justify-between font-bold text-muted-foreground', compact ? 'text-[9px]' : 'text-[10px]')}
      >
        <span ref={elapsed} />
        <span ref={total} />
      </div>
    </div>
  )
})
