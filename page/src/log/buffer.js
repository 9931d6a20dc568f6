import { isLinkEvent } from './linkEvent.js'

export const maxEntries = 200

// The log entries, oldest first: messages, never more than `limit` of them, and the link events
// between them; should the link flap with nothing arriving, never more than twice `limit` entries
// in all. The oldest are dropped for good. Every entry gets a sequence number so that a view can tell what
// changed since it last looked.
export class LogBuffer {
  constructor(limit = maxEntries) {
    this.limit = limit
    this.lines = []
    this.firstSeq = 0
    this.clears = 0
    this.messages = 0 // messages among the lines
    this.messagesAppended = 0 // ever, clears included: what a view has shown is counted against it
  }

  get nextSeq() {
    return this.firstSeq + this.lines.length
  }

  append(entry) {
    this.lines.push(entry)
    if (!isLinkEvent(entry)) {
      this.messages++
      this.messagesAppended++
    }
    while (this.messages > this.limit || this.lines.length > 2 * this.limit) this.dropOldest()
  }

  dropOldest() {
    if (!isLinkEvent(this.lines.shift())) this.messages--
    this.firstSeq++
  }

  clear() {
    this.firstSeq = this.nextSeq
    this.lines = []
    this.messages = 0
    this.clears++
  }

  // The log text: the entries joined by line feeds, none after the last.
  get text() {
    return this.lines.join('\n')
  }

  // The entries from sequence number `seq` on (or from the oldest kept one).
  linesFrom(seq) {
    return this.lines.slice(Math.max(0, seq - this.firstSeq))
  }
}
