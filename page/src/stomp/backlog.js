// Messages on their way to the page, handed on together at most once per `intervalMs`, and only
// once the page has taken the previous batch: a page that falls behind is never sent more. What
// waits is bounded: past `limits` the oldest waiting messages are dropped from the live view, and
// counted. A connection whose messages are also saved elsewhere (a capture) keeps what it drops as
// overflow, handed on with the next batch for saving alone; the overflow is bounded too, by
// `overflowLimits`, past which its oldest are lost.
const MiB = 1024 * 1024
export const BACKLOG_LIMITS = Object.freeze({ maxMessages: 10_000, maxBytes: 32 * MiB })
export const OVERFLOW_LIMITS = Object.freeze({ maxMessages: 100_000, maxBytes: 64 * MiB })

// Messages oldest first, bounded in count and bytes: past either bound the oldest leave, to `evict`.
// Kept in one array read from `head` on, so that leaving costs nothing until the queue is taken.
class BoundedQueue {
  constructor(limits, weigh, evict) {
    this.limits = limits
    this.weigh = weigh
    this.evict = evict
    this.take()
  }

  get length() {
    return this.messages.length - this.head
  }

  push(message) {
    this.messages.push(message)
    this.bytes += this.weigh(message)
    const { maxMessages, maxBytes } = this.limits
    while (this.length > maxMessages || (this.bytes > maxBytes && this.length > 0)) {
      const oldest = this.messages[this.head]
      this.bytes -= this.weigh(oldest)
      this.messages[this.head++] = undefined
      this.evict(oldest)
    }
  }

  // Everything queued, oldest first; the queue is empty afterwards.
  take() {
    const taken = this.messages?.slice(this.head) ?? []
    this.messages = []
    this.head = 0
    this.bytes = 0
    return taken
  }
}

export class Backlog {
  // deliver({ messages, overflow, dropped }): hands on a batch, oldest first; `overflow` holds the
  // messages dropped from the live view since the last batch and kept for saving (all older than
  // `messages`), `dropped` the count dropped from the live view so far. weigh(message): its bytes.
  constructor(deliver, { intervalMs, limits = BACKLOG_LIMITS, overflowLimits = OVERFLOW_LIMITS, weigh }) {
    this.deliver = deliver
    this.intervalMs = intervalMs
    this.timer = null
    this.waiting = new BoundedQueue(limits, weigh, (message) => this.dropFromView(message))
    this.overflow = new BoundedQueue(overflowLimits, weigh, () => {})
    this.reset()
  }

  add(message) {
    this.waiting.push(message)
    this.schedule()
  }

  // The page has taken the last batch: the next may follow.
  taken() {
    this.withPage = false
    this.schedule()
  }

  // Batches from now on at most once per `intervalMs`; a batch already waiting goes by the new pace.
  pace(intervalMs) {
    this.intervalMs = intervalMs
    if (this.timer === null) return
    this.cancelTimer()
    this.schedule()
  }

  // Hands on what is waiting now, for instance ahead of an event that must follow it.
  flush() {
    this.cancelTimer()
    if (this.waiting.length === 0 && this.overflow.length === 0) return
    this.withPage = true
    this.deliver({ overflow: this.overflow.take(), messages: this.waiting.take(), dropped: this.dropped })
  }

  // Forgets everything, the count of dropped messages included (a new connection). `keepOverflow`:
  // whether the new connection's dropped messages are kept as overflow.
  reset({ keepOverflow = false } = {}) {
    this.cancelTimer()
    this.waiting.take()
    this.overflow.take()
    this.dropped = 0
    this.keepOverflow = keepOverflow
    this.withPage = false // a batch was handed on and not yet taken
  }

  dropFromView(message) {
    this.dropped++
    if (this.keepOverflow) this.overflow.push(message)
  }

  schedule() {
    if (this.withPage || this.waiting.length === 0) return
    this.timer ??= setTimeout(() => this.flush(), this.intervalMs)
  }

  cancelTimer() {
    clearTimeout(this.timer)
    this.timer = null
  }
}
