// Shows a LogBuffer in an element; an entry's string form is its HTML, built only as the entry is
// shown. Changes are gathered and applied once per animation frame, and only what changed is
// touched: each entry is a block of its own, so new entries are parsed and appended, dropped
// ones removed, and the browser lays out only the new blocks. On screen this is
// the log text (entries joined by line feeds), without re-parsing or re-flowing the whole log.
export class LogView {
  constructor(element, buffer, { shouldScroll = () => true, schedule = (render) => requestAnimationFrame(render) } = {}) {
    this.element = element
    this.buffer = buffer
    this.shouldScroll = shouldScroll
    this.schedule = schedule
    this.shown = [] // { seq, node } per entry on screen, oldest first
    this.clears = buffer.clears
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
    if (this.clears !== this.buffer.clears) {
      this.clears = this.buffer.clears
      this.element.replaceChildren()
      this.shown = []
    }
    this.dropOlderThan(this.buffer.firstSeq)
    this.appendNew()
    if (this.shouldScroll()) this.element.scrollTop = this.element.scrollHeight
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
    if (lines.length === 0) return
    const document = this.element.ownerDocument
    const fragment = document.createDocumentFragment()
    let seq = Math.max(from, this.buffer.firstSeq)
    for (const entry of lines) {
      const node = document.createElement('div')
      node.className = 'log-entry'
      node.innerHTML = String(entry)
      fragment.append(node)
      this.shown.push({ seq: seq++, node })
    }
    this.element.append(fragment)
  }
}
