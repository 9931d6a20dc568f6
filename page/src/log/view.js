// Shows a LogBuffer in an element. Changes are gathered and applied once per animation frame:
// new entries are parsed and appended, dropped ones removed, so the element always holds what
// setting its HTML to the buffer's text would give, without re-parsing the whole log each time.
export class LogView {
  constructor(element, buffer, { shouldScroll = () => true, schedule = (render) => requestAnimationFrame(render) } = {}) {
    this.element = element
    this.buffer = buffer
    this.shouldScroll = shouldScroll
    this.schedule = schedule
    this.template = element.ownerDocument.createElement('template')
    this.shown = [] // { seq, nodes } per entry on screen, oldest first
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
      for (const node of this.shown[dropped].nodes) node.remove()
      dropped++
    }
    if (dropped === 0) return
    this.shown = this.shown.slice(dropped)
    // The new first entry must not keep the line feed that separated it from its predecessor.
    if (this.shown.length > 0) this.shown[0].nodes.shift().remove()
  }

  appendNew() {
    const last = this.shown.at(-1)
    const from = last ? last.seq + 1 : this.buffer.firstSeq
    const lines = this.buffer.linesFrom(from)
    if (lines.length === 0) return
    const fragment = this.element.ownerDocument.createDocumentFragment()
    let seq = Math.max(from, this.buffer.firstSeq)
    for (const html of lines) {
      this.template.innerHTML = html
      const nodes = Array.from(this.template.content.childNodes)
      if (this.shown.length > 0) nodes.unshift(this.element.ownerDocument.createTextNode('\n'))
      fragment.append(...nodes)
      this.shown.push({ seq: seq++, nodes })
    }
    this.element.append(fragment)
  }
}
