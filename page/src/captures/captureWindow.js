// The page's window onto a capture: the newest messages in memory (the tail, at most
// TAIL_MESSAGES), everything older read back from the program's capture file when it is needed.
// Messages carry `seq`, their number in the capture (1, 2, 3 … in arrival order), which is how the
// two halves meet: the capture answers for every seq below the tail's first.
//
// A replayed capture is a window with an empty tail: every read goes to the file.
import { Recording } from '../workbench/recording.js'
import { fromWire } from './wire.js'

export const TAIL_MESSAGES = 10_000
const TAIL_BODY_BYTES = 64 * 1024 * 1024
export const READ_PAGE = 2000

export class CaptureWindow {
  // captures: the desktop channel's captures requests (desktop/desktop.js); capture: its id, or null
  // until it starts; saved(count): resolves once the capture has saved its first `count` messages
  // (or cannot for now), for a live capture, whose newest messages may still be on their way to disk.
  constructor(
    captures,
    { capture = null, total = 0, tailMessages = TAIL_MESSAGES, pageSize = READ_PAGE, saved = async () => {} } = {},
  ) {
    this.captures = captures
    this.capture = capture
    this.saved = saved
    this.pageSize = pageSize
    this.tail = new Recording({ maxMessages: tailMessages, maxBytes: TAIL_BODY_BYTES })
    this.total = total // messages in the capture and the tail together; the newest one's seq
    this.floor = 0 // messages up to this seq were cleared away: the capture keeps them, reads skip them
  }

  // A new connection: an empty window, numbering from 1 again, for a capture yet to be made.
  restart() {
    this.tail.clear()
    this.capture = null
    this.total = 0
    this.floor = 0
  }

  // The capture the messages numbered from 1 on are in, once the program has made it.
  readFrom(capture) {
    this.capture = capture
  }

  // A live message: it is numbered and kept at the end of the tail.
  append(entry) {
    entry.seq = ++this.total
    this.tail.append(entry)
  }

  // Messages the capture got and the tail did not (dropped from the live view): they take the next
  // `count` seqs. The tail keeps an unbroken run of the newest seqs, so what it held goes, to be
  // read back from the capture like anything older.
  skip(count) {
    this.total += count
    this.tail.clear()
  }

  // The seq of the oldest message in memory; everything below it is read from the capture.
  get tailStart() {
    return this.tail.length > 0 ? this.tail.at(0).seq : this.total + 1
  }

  // Whether messages older than the tail are to be read from the capture.
  olderThan(seq) {
    return this.capture !== null && seq - 1 > this.floor
  }

  // The newest `count` messages that the filter lets through, oldest first. `filter` is
  // { match (entry → boolean), query (the same filter for the capture) }, or null for all.
  async newest(count, filter = null) {
    const found = this.tail.newest(count, filter?.match ?? undefined)
    const before = this.tailStart
    if (found.length >= count || !this.olderThan(before)) return found
    await this.saved(before - 1)
    const { messages } = await this.captures.read({
      capture: this.capture,
      afterSeq: this.floor,
      beforeSeq: before,
      filter: filter?.query,
      limit: count - found.length,
      newest: true,
    })
    return [...messages.map(fromWire), ...found]
  }

  // Up to `limit` messages just before seq `before`, newest first: history for a chart.
  async before(before, limit) {
    if (!this.olderThan(before)) return []
    await this.saved(before - 1)
    const { messages } = await this.captures.read({ capture: this.capture, afterSeq: this.floor, beforeSeq: before, limit, newest: true })
    return messages.map(fromWire).reverse()
  }

  // Every message in a time range ({ from, to } in ms, both optional and inclusive) that the
  // filter lets through, oldest first, as arrays of at most one page each; from seq `afterSeq` + 1
  // on, if given. What the tail holds when this starts is what it goes up to.
  async *pages({ from, to, filter = null, afterSeq: start = 0 } = {}) {
    const kept = this.tail.toArray().filter((entry) => entry.seq > start)
    const tailStart = kept.length > 0 ? kept[0].seq : this.total + 1
    let afterSeq = Math.max(this.floor, start)
    if (this.capture !== null && afterSeq < tailStart - 1) await this.saved(tailStart - 1)
    while (this.capture !== null && afterSeq < tailStart - 1) {
      const { messages, more } = await this.captures.read({
        capture: this.capture,
        afterSeq,
        beforeSeq: tailStart,
        from,
        to,
        filter: filter?.query,
        limit: this.pageSize,
      })
      if (messages.length === 0) break
      yield messages.map(fromWire)
      if (!more) break
      afterSeq = messages[messages.length - 1].seq
    }
    const inRange = (entry) =>
      (from === undefined || entry.arrivedAt >= from) &&
      (to === undefined || entry.arrivedAt <= to) &&
      (!filter?.match || filter.match(entry))
    const rest = kept.filter(inRange)
    for (let start = 0; start < rest.length; start += this.pageSize) yield rest.slice(start, start + this.pageSize)
  }

  // Empties the window; the capture keeps what it has, but nothing before now is read back.
  clear() {
    this.tail.clear()
    this.floor = this.total
  }
}
