// Messages on their way to the page, handed on together at most once per `intervalMs`, and only
// once the page has taken the previous batch: a page that falls behind is never sent more. What
// waits is bounded: past `limits` the oldest waiting messages are dropped, and counted.
const MiB = 1024 * 1024
export const BACKLOG_LIMITS = Object.freeze({ maxMessages: 10_000, maxBytes: 32 * MiB })

export class Backlog {
  // deliver(messages, dropped): hands on a batch, oldest first, with the count dropped so far.
  // weigh(message): its bytes.
  constructor(deliver, { intervalMs, limits = BACKLOG_LIMITS, weigh }) {
    this.deliver = deliver
    this.intervalMs = intervalMs
    this.limits = limits
    this.weigh = weigh
    this.timer = null
    this.drop()
  }

  get waiting() {
    return this.messages.length - this.head
  }

  add(message) {
    this.messages.push(message)
    this.bytes += this.weigh(message)
    const { maxMessages, maxBytes } = this.limits
    while (this.waiting > maxMessages || (this.bytes > maxBytes && this.waiting > 0)) {
      this.bytes -= this.weigh(this.messages[this.head])
      this.messages[this.head++] = undefined
      this.dropped++
    }
    this.schedule()
  }

  // The page has taken the last batch: the next may follow.
  taken() {
    this.withPage = false
    this.schedule()
  }

  // Hands on what is waiting now, for instance ahead of an event that must follow it.
  flush() {
    this.cancelTimer()
    if (this.waiting === 0) return
    const messages = this.messages.slice(this.head)
    this.messages = []
    this.head = 0
    this.bytes = 0
    this.withPage = true
    this.deliver(messages, this.dropped)
  }

  // Forgets everything, the count of dropped messages included (a new connection).
  drop() {
    this.cancelTimer()
    this.messages = []
    this.head = 0
    this.bytes = 0
    this.dropped = 0
    this.withPage = false // a batch was handed on and not yet taken
  }

  schedule() {
    if (this.withPage || this.waiting === 0) return
    this.timer ??= setTimeout(() => this.flush(), this.intervalMs)
  }

  cancelTimer() {
    clearTimeout(this.timer)
    this.timer = null
  }
}
