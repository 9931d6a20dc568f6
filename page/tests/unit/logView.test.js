import { describe, expect, it, vi } from 'vitest'
import { LogBuffer, maxEntries } from '../../src/log/buffer.js'
import { LogView } from '../../src/log/view.js'
import { LogEntry } from '../../src/log/entry.js'

// A frame clock that runs the scheduled renders only when the test says so.
function frames() {
  const queue = []
  return {
    schedule: (callback) => queue.push(callback),
    get pending() { return queue.length },
    run() { queue.splice(0).forEach((callback) => callback()) },
  }
}

function setup({ limit = maxEntries, follows = () => true } = {}) {
  const element = document.createElement('div')
  document.body.append(element)
  const buffer = new LogBuffer(limit)
  const clock = frames()
  const view = new LogView(element, buffer, { follows, schedule: clock.schedule })
  return { element, buffer, clock, view }
}

// What the element must hold: one block per entry of the log, in order, each the entry's HTML.
function expected(buffer) {
  const reference = document.createElement('div')
  return buffer.lines.map((line) => {
    reference.innerHTML = String(line)
    return reference.innerHTML
  })
}

const shown = (element) => Array.from(element.children, (child) => child.innerHTML)

// Entries with markup of every kind the highlighter produces, including several lines.
const bodies = ['{"a":1}', '', '{\n  "b": [true, null]\n}', 'plain <b>text</b>', '"x"', '// c\n/* d */']
const entry = (n) => new LogEntry(`${bodies[n % bodies.length]}${n}`, new Date(2021, 0, 1, 0, 0, 0, n % 1000))

function random(seed) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return seed / 0x7fffffff
  }
}

describe('log buffer', () => {
  it('keeps the newest entries and joins them with line feeds', () => {
    const buffer = new LogBuffer()
    for (let n = 1; n <= maxEntries + 1; n++) buffer.append(`e${n}`)
    expect(buffer.lines).toHaveLength(maxEntries)
    expect(buffer.lines[0]).toBe('e2')
    expect(buffer.text).toBe(Array.from({ length: maxEntries }, (_, i) => `e${i + 2}`).join('\n'))
    buffer.clear()
    expect(buffer.text).toBe('')
    buffer.append('after')
    expect(buffer.text).toBe('after')
  })
})

describe('log view', () => {
  it.each([
    ['a short log', 5, 300, 1],
    ['the full-size log', maxEntries, 30, 2],
    ['a log of one entry', 1, 100, 3],
  ])('after every frame, %s shows what its text as HTML would', (_, limit, steps, seed) => {
    const { element, buffer, clock, view } = setup({ limit })
    const next = random(seed)
    let n = 0
    for (let step = 0; step < steps; step++) {
      const roll = next()
      if (roll < 0.05) {
        buffer.clear()
      } else {
        const count = Math.floor(next() * (roll < 0.15 ? limit * 3 : 4)) + 1
        for (let i = 0; i < count; i++) buffer.append(entry(n++))
      }
      view.invalidate()
      if (next() < 0.6) {
        clock.run()
        expect(shown(element)).toEqual(expected(buffer))
      }
    }
    clock.run()
    expect(shown(element)).toEqual(expected(buffer))
  })

  it('the 201st entry removes the first', () => {
    const { element, buffer, clock, view } = setup()
    for (let n = 0; n < maxEntries; n++) buffer.append(`[t] ${n}`)
    view.invalidate()
    clock.run()
    expect(element.firstChild.textContent).toBe('[t] 0')
    buffer.append(`[t] ${maxEntries}`)
    view.invalidate()
    clock.run()
    const lines = Array.from(element.children, (child) => child.textContent)
    expect(lines).toHaveLength(maxEntries)
    expect(lines[0]).toBe('[t] 1')
    expect(lines.at(-1)).toBe(`[t] ${maxEntries}`)
  })

  it('builds the HTML only of entries still in the log when the frame comes', () => {
    const { element, buffer, clock, view } = setup({ limit: 3 })
    const built = []
    const entryBuiltAs = (n) => ({ toString: () => (built.push(n), `[t] ${n}`) })
    for (let n = 0; n < 10; n++) {
      buffer.append(entryBuiltAs(n))
      view.invalidate()
    }
    clock.run()
    buffer.append(entryBuiltAs(10))
    view.invalidate()
    clock.run()
    expect(built).toEqual([7, 8, 9, 10])
    expect(Array.from(element.children, (child) => child.textContent)).toEqual(['[t] 8', '[t] 9', '[t] 10'])
  })

  it('changes within one frame make one render', () => {
    const { element, buffer, clock, view } = setup()
    for (let n = 0; n < 50; n++) {
      buffer.append(entry(n))
      view.invalidate()
    }
    expect(clock.pending).toBe(1)
    expect(element.children).toHaveLength(0)
    clock.run()
    expect(shown(element)).toEqual(expected(buffer))
    view.invalidate()
    expect(clock.pending).toBe(1)
  })

  it.each([
    ['follows the end while scrolling is on', true, 900],
    ['keeps the offset while scrolling is locked', false, 120],
  ])('%s', (_, on, offset) => {
    const { element, buffer, clock, view } = setup({ follows: () => on })
    Object.defineProperty(element, 'scrollHeight', { value: 900 })
    element.scrollTop = 120
    buffer.append('[t] x')
    view.invalidate()
    expect(element.scrollTop).toBe(120)
    clock.run()
    expect(element.scrollTop).toBe(offset)
  })
})

describe('frozen view', () => {
  const texts = (element) => Array.from(element.children, (child) => child.textContent)

  it('keeps what is on screen while not following, counts what came, and catches up at the next message', () => {
    let following = true
    const { element, buffer, clock, view } = setup({ limit: 3, follows: () => following })
    const add = (n) => {
      buffer.append(`[t] ${n}`)
      view.invalidate()
    }
    ;[1, 2, 3].forEach(add)
    clock.run()
    following = false
    ;[4, 5].forEach(add)
    clock.run()
    expect(texts(element)).toEqual(['[t] 1', '[t] 2', '[t] 3'])
    expect(view.unshown).toBe(2)
    expect(view.entries).toEqual(['[t] 1', '[t] 2', '[t] 3'])

    following = true // turning following on changes nothing by itself
    expect(texts(element)).toEqual(['[t] 1', '[t] 2', '[t] 3'])
    add(6)
    clock.run()
    expect(texts(element)).toEqual(['[t] 4', '[t] 5', '[t] 6'])
    expect(view.unshown).toBe(0)
  })

  it('shows a cleared log at once even while frozen, and marks blocks as they are made', () => {
    const { element, buffer, clock } = setup({ follows: () => false })
    const marked = new LogView(element, buffer, {
      follows: () => false,
      schedule: clock.schedule,
      decorate: (node, entry) => node.setAttribute('data-mark', entry.slice(4)),
    })
    buffer.append('[t] a')
    marked.invalidate()
    clock.run()
    expect(texts(element)).toEqual([])
    buffer.clear()
    buffer.append('[t] b')
    marked.invalidate()
    clock.run()
    expect(texts(element)).toEqual(['[t] b'])
    expect(element.firstChild.getAttribute('data-mark')).toBe('b')
    expect(marked.entryOf(element.firstChild)).toBe('[t] b')
    expect(marked.nodeOf('[t] b')).toBe(element.firstChild)
  })
})

describe('log view on the browser\'s own frame clock', () => {
  it('calls requestAnimationFrame as a plain function, as browsers require', () => {
    const frames = []
    // Browsers reject requestAnimationFrame called with any other object as `this`.
    vi.stubGlobal('requestAnimationFrame', function (callback) {
      if (this !== undefined && this !== globalThis) throw new TypeError('Illegal invocation')
      frames.push(callback)
    })
    try {
      const element = document.createElement('div')
      const buffer = new LogBuffer()
      const view = new LogView(element, buffer)
      buffer.append('[t] a')
      view.invalidate()
      frames.splice(0).forEach((callback) => callback())
      expect(element.textContent).toBe('[t] a')
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
