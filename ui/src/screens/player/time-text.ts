// The time text under the progress slider and beside each listed track:
// minutes, a colon and two-digit seconds, with no hour field.

/**
 * Writes seconds as `m:ss`; minutes are not capped (3725 s reads 62:05).
 * A value that is not a finite, non-negative number reads 0:00 rather than
 * showing a broken text such as "NaN:NaN".
 */
export function formatTime(seconds: number): string {
  const t = Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  const minutes = Math.floor(t / 60)
  const rest = Math.floor(t % 60)
  return `${minutes}:${String(rest).padStart(2, '0')}`
}
