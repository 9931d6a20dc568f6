export const maxEntries = 200

// The log entries, oldest first, never more than `limit`: the oldest are dropped for good.
// Every entry gets a sequence number so that a view can tell what changed since it last looked.
export class LogBuffer {
  constructor(limit = maxEntries) {
    this.limit = limit
    this.lines = []
    this.firstSeq = 0
    this.clears = 0
  }

  get nextSeq() {
    return this.firstSeq + this.lines.length
  }

  append(entry) {
    this.lines.push(entry)
    if (this.lines.length > this.limit) {
      this.lines.shift()
      this.firstSeq++
    }
  }

  clear() {
    this.firstSeq = this.nextSeq
    this.lines = []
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
