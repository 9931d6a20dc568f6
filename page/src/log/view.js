import { drawHtml } from './drawHtml.js'
import { pacedFrames } from './pacedFrames.js'

// Under a steady stream the log is drawn at most this often: ten updates a second read as live,
// and a flood then costs ten renders a second instead of one per frame.
export const RENDER_INTERVAL_MS = 100
// ...and while each render replaces the whole screen, at most this often: a screen that turns over
// ten times a second cannot be read anyway, and highlighting it is most of what a flood costs.
export const TURNOVER_INTERVAL_MS = 250
// After this long with nothing new (renders under a stream come further apart than this), entries
// skipped during a burst are filled in above, this many at a time.
export const BACKFILL_DELAY_MS = 250
export const BACKFILL_SLICE = 20
// Blocks that left the screen wait for new entries, up to this many: a block takes a new entry's
// markup mostly by setting its texts (see drawHtml.js).
const SPARE_BLOCKS_KEPT = 100
// A render builds this many entries more than it judges to fill the view.
const SPARE_ENTRIES = 2

// Shows a LogBuffer in an element; an entry's string form is its HTML, built only as the entry is
// shown. Changes are gathered and applied at most once per animation frame (paced under a stream),
// and only what changed is touched: each entry is a block of its own, so new entries are drawn
// and appended, dropped ones removed, and the browser lays out only the new blocks. When the screen
// turns over, its blocks stay and take the new entries in place. Blocks are reused, and drawn by
// setting their texts where they can. On screen this is the log text (entries joined by line
// feeds), without re-parsing or re-flowing the whole log.
//
// What is on screen is always a run of the newest entries, in order. A render builds at most
// `capacity()` of the entries that came since the last one (enough to fill the view), and no more
// than fill the view at the height of the shortest entry on screen: entries that scrolled past
// unseen during a burst are never built, and a flood of entries of several lines each builds a
// few of them, not one per line. The older entries of the log are filled in above when the stream
// pauses, and at once when the view stops following.
//
// While `follows()` is false the view is frozen: what is on screen stays as it is (new entries
// are only counted, see `unshown`) until the next render that follows; a cleared buffer is shown
// at once either way. `decorate(node, entry)` may mark an entry's block as it is made; `html(entry)`
// draws an entry (its string form unless given).
export class LogView {
  constructor(
    element,
    buffer,
    {
      follows = () => true,
      decorate = () => {},
      capacity = () => Infinity,
      html = (entry) => String(entry),
      schedule = pacedFrames(() => (this.turnedOver ? TURNOVER_INTERVAL_MS : RENDER_INTERVAL_MS)),
    } = {},
  ) {
    this.element = element
    this.buffer = buffer
    this.follows = follows
    this.decorate = decorate
    this.capacity = capacity
    this.html = html
    this.schedule = schedule
    this.shown = [] // { seq, node, entry } per entry on screen, oldest first, consecutive seqs
    this.clears = buffer.clears
    this.shownUpTo = buffer.nextSeq // the buffer's next sequence number at the last render
    this.messagesShown = buffer.messagesAppended // the buffer's messages appended, at the last render
    this.pending = false
    this.turnedOver = false // the last render skipped entries: the screen turned over entirely
    this.backfillTimer = null
    this.spareBlocks = [] // blocks off screen, to draw new entries in
    this.filling = Infinity // entries that fill the view at the shortest height on screen (see scrollToEnd)
  }

  // Asks for a render; several changes before it comes make one render. New entries for a view
  // that follows mean the stream goes on: the filling in of older entries waits for its pause.
  invalidate() {
    if (this.backfillTimer !== null && this.follows()) this.stopBackfill()
    if (this.pending) return
    this.pending = true
    this.schedule(() => this.render())
  }

  render() {
    this.pending = false
    const cleared = this.clears !== this.buffer.clears
    if (!cleared && !this.follows()) return
    if (cleared) {
      this.clears = this.buffer.clears
      this.shown.forEach(({ node }) => this.release(node))
      this.shown = []
    }
    this.dropOlderThan(this.buffer.firstSeq)
    this.appendNew()
    if (this.follows()) this.scrollToEnd()
    this.planBackfill()
  }

  // Fills in the log's older entries above what is on screen, keeping the view where it is (or at
  // the end while following). The owner calls it when the view stops following. A slice at a time,
  // nearest first, each in a task of its own: filling the whole log at once could hold the page
  // up for a noticeable moment.
  backfill() {
    this.stopBackfill()
    const first = this.shown[0]?.seq ?? this.shownUpTo
    const missing = first - this.buffer.firstSeq
    if (missing <= 0) return
    const older = this.buffer.lines.slice(Math.max(0, missing - BACKFILL_SLICE), missing)
    const fromEnd = this.element.scrollHeight - this.element.scrollTop
    const { fragment, items } = this.build(older, first - older.length)
    this.element.prepend(fragment)
    this.shown.unshift(...items)
    if (this.follows()) this.scrollToEnd()
    else this.element.scrollTop = this.element.scrollHeight - fromEnd
    if (missing > older.length) this.backfillTimer = setTimeout(() => this.backfill(), 0)
  }

  // Messages that entered the log and are not on screen yet (while the view is frozen).
  get unshown() {
    return this.buffer.messagesAppended - this.messagesShown
  }

  // The entries on screen, oldest first.
  get entries() {
    return this.shown.map((item) => item.entry)
  }

  entryOf(node) {
    return this.shown.find((item) => item.node === node)?.entry
  }

  nodeOf(entry) {
    return this.shown.find((item) => item.entry === entry)?.node
  }

  // Draws an entry on screen anew, in place, after its state changed.
  redraw(entry) {
    const node = this.nodeOf(entry)
    if (node) drawHtml(node, this.html(entry))
  }

  // Draws every entry on screen anew, in place (the way entries are drawn changed).
  redrawAll() {
    for (const { node, entry } of this.shown) drawHtml(node, this.html(entry))
  }

  // Scrolling lays the log out, after which its heights are read for nothing: the view judges then
  // how many entries fill it.
  scrollToEnd() {
    this.element.scrollTop = this.element.scrollHeight
    let shortest = Infinity
    for (const { node } of this.shown) if (node.offsetHeight > 0) shortest = Math.min(shortest, node.offsetHeight)
    const height = this.element.clientHeight
    this.filling = height > 0 && shortest < Infinity ? Math.ceil(height / shortest) + SPARE_ENTRIES : Infinity
  }

  // How many of the newest entries a render builds at most.
  fitting() {
    return Math.min(this.capacity(), this.filling)
  }

  dropOlderThan(seq) {
    let dropped = 0
    while (dropped < this.shown.length && this.shown[dropped].seq < seq) {
      this.release(this.shown[dropped].node)
      dropped++
    }
    if (dropped > 0) this.shown = this.shown.slice(dropped)
  }

  // Appends the entries that came since the last render, the newest `capacity()` of them at most;
  // when some are skipped, what was on screen goes too, so that the screen never has a hole.
  appendNew() {
    const { firstSeq, nextSeq } = this.buffer
    const next = (this.shown.at(-1)?.seq ?? firstSeq - 1) + 1
    const from = Math.max(next, firstSeq, nextSeq - this.fitting())
    this.turnedOver = from > next
    this.shownUpTo = nextSeq
    this.messagesShown = this.buffer.messagesAppended
    const entries = from < nextSeq ? this.buffer.linesFrom(from) : []
    const reused = this.turnedOver ? this.turnOver(entries, from) : 0
    if (reused === entries.length) return
    const { fragment, items } = this.build(entries.slice(reused), from + reused)
    this.element.append(fragment)
    this.shown.push(...items)
  }

  // Everything on screen goes for `entries` (sequence numbers from `seq` on): the blocks stay where
  // they are and take the oldest of them in place, which spares laying out new blocks; blocks
  // beyond those are let go from the top. Returns how many entries went into blocks.
  turnOver(entries, seq) {
    const reused = Math.min(this.shown.length, entries.length)
    this.dropOlderThan(this.shown[this.shown.length - reused]?.seq ?? Infinity)
    this.shown = this.shown.map(({ node }, index) => {
      const entry = entries[index]
      this.draw(node, entry)
      return { seq: seq + index, node, entry }
    })
    return reused
  }

  // The blocks of `entries` (sequence numbers from `seq` on): one fragment, and the `shown` items.
  build(entries, seq) {
    const document = this.element.ownerDocument
    const fragment = document.createDocumentFragment()
    const items = entries.map((entry, index) => {
      const node = this.spareBlocks.pop() ?? document.createElement('div')
      this.draw(node, entry)
      fragment.append(node)
      return { seq: seq + index, node, entry }
    })
    return { fragment, items }
  }

  // Draws `entry` in a block, new or reused: only its own class and what `decorate` gives it.
  draw(node, entry) {
    for (const name of node.getAttributeNames()) node.removeAttribute(name)
    node.className = 'log-entry'
    drawHtml(node, this.html(entry))
    this.decorate(node, entry)
  }

  // Takes a block off screen, keeping it for a new entry.
  release(node) {
    node.remove()
    if (this.spareBlocks.length < SPARE_BLOCKS_KEPT) this.spareBlocks.push(node)
  }

  // Older entries wait until the stream pauses, so that a stream never pays for them: a render
  // plans the filling in, and new entries put it off again (see invalidate).
  planBackfill() {
    clearTimeout(this.backfillTimer)
    const first = this.shown[0]?.seq ?? this.buffer.nextSeq
    this.backfillTimer = first > this.buffer.firstSeq ? setTimeout(() => this.backfill(), BACKFILL_DELAY_MS) : null
  }

  stopBackfill() {
    clearTimeout(this.backfillTimer)
    this.backfillTimer = null
  }

  // Stops the pending backfill (the view is going away).
  dispose() {
    this.stopBackfill()
  }
}
