// Which stretch of x the chart shows. While following, it ends at the newest point and spans the
// chosen time (or everything); a zoom or drag by the user fixes it where the user left it until
// follow() is called again.
export const spans = [
  { label: '1 分钟', ms: 60_000 },
  { label: '5 分钟', ms: 5 * 60_000 },
  { label: '15 分钟', ms: 15 * 60_000 },
  { label: '全部', ms: Infinity },
]

export class ViewRange {
  constructor(spanMs = spans[0].ms) {
    this.spanMs = spanMs
    this.following = true
    this.fixed = null // { min, max } while not following
  }

  // The range to show for data spanning `extent` ({ min, max } or null when there is none).
  rangeFor(extent) {
    if (!this.following) return this.fixed
    if (!extent) return null
    const min = this.spanMs === Infinity ? extent.min : extent.max - this.spanMs
    return { min, max: Math.max(extent.max, min + 1) }
  }

  // The user zoomed or dragged to `range`.
  fix(range) {
    this.following = false
    this.fixed = { min: range.min, max: range.max }
  }

  // A new span: while following it applies at once; otherwise the fixed view keeps its end.
  setSpan(spanMs, extent) {
    this.spanMs = spanMs
    if (this.following || !extent) return
    const max = this.fixed.max
    this.fixed = { min: spanMs === Infinity ? Math.min(extent.min, max - 1) : max - spanMs, max }
  }

  follow() {
    this.following = true
    this.fixed = null
  }
}
