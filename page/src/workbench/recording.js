// The session recording: every message of the current connection, not only the ones on screen,
// bounded in count and in bytes (bodies and headers: all it keeps). Beyond either bound the oldest
// go, and are counted.
export const RECORDING_LIMITS = Object.freeze({ maxMessages: 100_000, maxBytes: 64 * 1024 * 1024 })

// What a message weighs in the recording: its body and its headers.
const weight = ({ size, headerBytes = 0 }) => size + headerBytes

// Messages are anything with a `size` (body bytes) and maybe `headerBytes`. Kept in one array read from `head` on, so that
// dropping the oldest costs nothing; the array is compacted now and then.
export class Recording {
  constructor(limits = RECORDING_LIMITS) {
    this.limits = limits
    this.clear()
  }

  clear() {
    this.messages = []
    this.head = 0
    this.bytes = 0
    this.discarded = 0
  }

  get length() {
    return this.messages.length - this.head
  }

  at(index) {
    return this.messages[this.head + index]
  }

  append(message) {
    this.messages.push(message)
    this.bytes += weight(message)
    const { maxMessages, maxBytes } = this.limits
    while (this.length > maxMessages || (this.bytes > maxBytes && this.length > 0)) {
      this.bytes -= weight(this.messages[this.head])
      this.messages[this.head++] = undefined
      this.discarded++
    }
    if (this.head > 4096 && this.head * 2 > this.messages.length) {
      this.messages = this.messages.slice(this.head)
      this.head = 0
    }
  }

  // The kept messages, oldest first (a copy).
  toArray() {
    return this.messages.slice(this.head)
  }

  // The newest `count` messages that satisfy `accept`, oldest first.
  newest(count, accept = () => true) {
    const found = []
    for (let index = this.messages.length - 1; index >= this.head && found.length < count; index--) {
      if (accept(this.messages[index])) found.push(this.messages[index])
    }
    return found.reverse()
  }
}
