// Shows a LogBuffer in an element; an entry's string form is its HTML, built only as the entry is
// shown. Changes are gathered and applied once per animation frame, and only what changed is
// touched: each entry is a block of its own, so new entries are parsed and appended, dropped
// ones removed, and the browser lays out only the new blocks. On screen this is
// the log text (entries joined by line feeds), without re-parsing or re-flowing the whole log.
//
// While `follows()` is false the view is frozen: what is on screen stays as it is (new entries
// are only counted, see `unshown`) until the next render that follows; a cleared buffer is shown
// at once either way. `decorate(node, entry)` may mark an entry's block as it is made.
export class LogView {
  constructor(
    element,
    buffer,
    { follows = () => true, decorate = () => {}, schedule = (render) => requestAnimationFrame(render) } = {},
  ) {
    this.element = element
    this.buffer = buffer
    this.follows = follows
    this.decorate = decorate
    this.schedule = schedule
    this.shown = [] // { seq, node, entry } per entry on screen, oldest first
    this.clears = buffer.clears
    this.shownUpTo = buffer.nextSeq // the buffer's next sequence number at the last render
    this.pending = false
  }

  // Asks for a render at the next frame; several changes within a frame make one render.
  invalidate() {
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
      this.element.replaceChildren()
      this.shown = []
    }
    this.dropOlderThan(this.buffer.firstSeq)
    this.appendNew()
    if (this.follows()) this.element.scrollTop = this.element.scrollHeight
  }

  // Entries that entered the log and are not on screen yet (while the view is frozen).
  get unshown() {
    return this.buffer.nextSeq - this.shownUpTo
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

  dropOlderThan(firstSeq) {
    let dropped = 0
    while (dropped < this.shown.length && this.shown[dropped].seq < firstSeq) {
      this.shown[dropped].node.remove()
      dropped++
    }
    if (dropped > 0) this.shown = this.shown.slice(dropped)
  }

  appendNew() {
    const last = this.shown.at(-1)
    const from = last ? last.seq + 1 : this.buffer.firstSeq
    const lines = this.buffer.linesFrom(from)
    this.shownUpTo = this.buffer.nextSeq
    if (lines.length === 0) return
    const document = this.element.ownerDocument
    const fragment = document.createDocumentFragment()
    let seq = Math.max(from, this.buffer.firstSeq)
    for (const entry of lines) {
      const node = document.createElement('div')
      node.className = 'log-entry'
      node.innerHTML = String(entry)
      this.decorate(node, entry)
      fragment.append(node)
      this.shown.push({ seq: seq++, node, entry })
    }
    this.element.append(fragment)
  }
}
