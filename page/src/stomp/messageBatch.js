// Messages handed on together, at most once per `intervalMs`: the first one after a quiet spell
// waits that long at most, and every later one rides along with it.
export class MessageBatch {
  constructor(deliver, { intervalMs }) {
    this.deliver = deliver
    this.intervalMs = intervalMs
    this.messages = []
    this.timer = null
  }

  add(message) {
    this.messages.push(message)
    this.timer ??= setTimeout(() => this.flush(), this.intervalMs)
  }

  // Hands on what is waiting now, for instance ahead of an event that must follow it.
  flush() {
    this.cancelTimer()
    if (this.messages.length === 0) return
    const messages = this.messages
    this.messages = []
    this.deliver(messages)
  }

  drop() {
    this.cancelTimer()
    this.messages = []
  }

  cancelTimer() {
    clearTimeout(this.timer)
    this.timer = null
  }
}
