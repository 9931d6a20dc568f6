// What arrived in this recording, for the counter line: how many, how fast, how much; and apart
// from that, how many messages were sent.
export const RATE_WINDOW_MS = 5000

export class Counters {
  constructor() {
    this.clear()
  }

  clear() {
    this.received = 0
    this.dropped = 0 // never reached the page: dropped on the way while it was too slow
    this.bytes = 0
    this.sent = 0
    this.arrivals = [] // arrival times of the last RATE_WINDOW_MS, oldest first, read from `head`
    this.head = 0
  }

  record(arrivedAt, size) {
    this.received++
    this.bytes += size
    this.arrivals.push(arrivedAt)
  }

  drop(count) {
    this.dropped += count
  }

  recordSent() {
    this.sent++
  }

  // Messages per second: those that arrived in the last five seconds, divided by five.
  rate(now) {
    const since = now - RATE_WINDOW_MS
    while (this.head < this.arrivals.length && this.arrivals[this.head] <= since) this.head++
    if (this.head > 1024 && this.head * 2 > this.arrivals.length) {
      this.arrivals = this.arrivals.slice(this.head)
      this.head = 0
    }
    return (this.arrivals.length - this.head) / (RATE_WINDOW_MS / 1000)
  }
}

const UNITS = ['KB', 'MB']

// 1024-based, one decimal: "0 B", "1023 B", "1.0 KB", "64.0 MB" (and MB from there on).
export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`
  let value = bytes / 1024
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`
}

// The counter line's parts, in order; the last five only when non-zero. `dropped` never reached the
// page; `evicted` reached it and left the full recording.
export function counterParts({ received, rate, bytes, sent = 0, hidden = 0, dropped = 0, evicted = 0, reconnects = 0 }) {
  const parts = [`已接收 ${received} 条`, `${rate.toFixed(1)} 条/秒`, formatSize(bytes)]
  if (sent > 0) parts.push(`已发送 ${sent} 条`)
  if (hidden > 0) parts.push(`未显示 ${hidden} 条`)
  if (dropped > 0) parts.push(`已丢弃 ${dropped} 条`)
  if (evicted > 0) parts.push(`移出记录 ${evicted} 条`)
  if (reconnects > 0) parts.push(`重连 ${reconnects} 次`)
  return parts
}
