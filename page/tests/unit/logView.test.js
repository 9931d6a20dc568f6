import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LogBuffer, maxEntries } from '../../src/log/buffer.js'
import { pacedFrames } from '../../src/log/pacedFrames.js'
import { BACKFILL_DELAY_MS, BACKFILL_SLICE, LogView } from '../../src/log/view.js'
import { LogEntry } from '../../src/log/entry.js'
import { LinkEvent, withLinkEvents } from '../../src/log/linkEvent.js'

// A frame clock that runs the scheduled renders only when the test says so.
function frames() {
  const queue = []
  return {
    schedule: (callback) => queue.push(callback),
    get pending() { return queue.length },
    run() { queue.splice(0).forEach((callback) => callback()) },
  }
}

function setup({ limit = maxEntries, follows = () => true, capacity } = {}) {
  const element = document.createElement('div')
  document.body.append(element)
  const buffer = new LogBuffer(limit)
  const clock = frames()
  const view = new LogView(element, buffer, { follows, schedule: clock.schedule, capacity })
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

// A scripted stream for a view: per step a clear (1 in 20) or some new entries, now and then a
// burst of up to three logs' worth (`burstShare` of the steps); after some steps a frame, and after
// some a pause in the stream. `check(moment)` looks at the element after each frame and pause.
function playStream({ buffer, view, clock, limit, steps, seed, burstShare }, check) {
  const next = random(seed)
  let n = 0
  for (let step = 0; step < steps; step++) {
    const roll = next()
    if (roll < 0.05) {
      buffer.clear()
    } else {
      const count = Math.floor(next() * (roll < 0.05 + burstShare ? limit * 3 : 4)) + 1
      for (let i = 0; i < count; i++) buffer.append(entry(n++))
    }
    view.invalidate()
    if (next() < 0.6) {
      clock.run()
      check('frame')
    }
    if (next() < 0.1) {
      clock.run()
      check('pause')
    }
  }
  clock.run()
  check('pause')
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

describe('link events in the log', () => {
  const event = (at) => new LinkEvent('connected', at)
  const message = (at) => new LogEntry(`m${at}`, at)
  const names = (entries) => entries.map((entry) => (entry instanceof LinkEvent ? `E${entry.at}` : entry.body))

  it('count nothing toward the limit, which is of messages; they go with the oldest', () => {
    const buffer = new LogBuffer(3)
    for (const entry of [event(0), message(1), message(2), event(3), message(4), message(5)]) buffer.append(entry)
    expect(names(buffer.lines)).toEqual(['m2', 'E3', 'm4', 'm5'])
    expect(buffer.messages).toBe(3)
    // A link that flaps with nothing arriving fills no more than twice the limit.
    for (let at = 6; at < 9; at++) buffer.append(event(at))
    expect(names(buffer.lines)).toEqual(['E3', 'm4', 'm5', 'E6', 'E7', 'E8'])
  })

  it('a frozen view holds back messages only', () => {
    const { buffer, clock, view } = setup({ follows: () => false })
    for (const entry of [event(0), message(1), event(2), message(3)]) buffer.append(entry)
    view.invalidate()
    clock.run()
    expect(view.unshown).toBe(2)
  })

  it.each([
    ['all of them, in time order, when nothing older was left out', true, ['E0', 'm1', 'E1', 'm2', 'E2', 'm3', 'E4']],
    ['only those from the first message on when older ones were left out', false, ['m1', 'E1', 'm2', 'E2', 'm3', 'E4']],
  ])('go between the messages read again: %s', (_, complete, expected) => {
    const messages = [message(1), message(2), message(3)]
    const events = [event(0), event(1), event(2), event(4)]
    expect(names(withLinkEvents(messages, events, { complete }))).toEqual(expected)
  })
})

describe('log view', () => {
  it.each([
    ['a short log', 5, 300, 1],
    ['the full-size log', maxEntries, 30, 2],
    ['a log of one entry', 1, 100, 3],
  ])('after every frame, %s shows what its text as HTML would', (_, limit, steps, seed) => {
    const { element, buffer, clock, view } = setup({ limit })
    playStream({ buffer, view, clock, limit, steps, seed, burstShare: 0.1 }, () => {
      expect(shown(element)).toEqual(expected(buffer))
    })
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

describe('log view that builds only what fits', () => {
  const texts = (element) => Array.from(element.children, (child) => child.textContent)
  const add = (buffer, view, from, to) => {
    for (let n = from; n < to; n++) buffer.append(`[t] ${n}`)
    view.invalidate()
  }
  const run = (from, to) => Array.from({ length: to - from }, (_, i) => `[t] ${from + i}`)

  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())
  // A pause in the stream: the filling in starts, and its slices follow one another.
  const pause = () => {
    vi.advanceTimersByTime(BACKFILL_DELAY_MS)
    vi.runAllTimers()
  }

  it.each([
    ['a short log', 5, 4, 300, 4],
    ['the full-size log', maxEntries, 30, 40, 5],
    ['a log that fits', 20, 50, 100, 6],
  ])('%s: after every frame a run of the newest entries, after a pause all of them', (_, limit, capacity, steps, seed) => {
    const { element, buffer, clock, view } = setup({ limit, capacity: () => capacity })
    playStream({ buffer, view, clock, limit, steps, seed, burstShare: 0.25 }, (moment) => {
      if (moment === 'pause') pause()
      const all = expected(buffer)
      const onScreen = shown(element)
      if (moment === 'pause') expect(onScreen).toEqual(all)
      expect(onScreen.length).toBeGreaterThanOrEqual(Math.min(capacity, all.length))
      expect(onScreen).toEqual(all.slice(all.length - onScreen.length))
    })
  })

  it('builds only the newest entries of a burst, and the older ones once renders pause', () => {
    const { element, buffer, clock, view } = setup({ capacity: () => 3 })
    const built = []
    buffer.append = ((append) => (entry) => append.call(buffer, { toString: () => (built.push(entry), entry) }))(buffer.append)
    add(buffer, view, 0, 2)
    clock.run()
    add(buffer, view, 2, 10)
    clock.run()
    expect(texts(element)).toEqual(run(7, 10))
    expect(built).toEqual([...run(0, 2), ...run(7, 10)])
    vi.advanceTimersByTime(BACKFILL_DELAY_MS - 1)
    add(buffer, view, 10, 11) // a render within the pause puts the filling off
    clock.run()
    vi.advanceTimersByTime(BACKFILL_DELAY_MS - 1)
    expect(texts(element)).toEqual(run(7, 11))
    vi.advanceTimersByTime(1)
    expect(texts(element)).toEqual(run(0, 11))
    expect(view.entries).toHaveLength(11)
  })

  it('turns the screen over in the blocks it has, each with only its new entry\'s marks', () => {
    const { element, buffer, clock } = setup()
    const marked = new LogView(element, buffer, {
      schedule: clock.schedule,
      capacity: () => 3,
      decorate: (node, entry) => entry.endsWith('0') && node.setAttribute('data-mark', entry),
    })
    add(buffer, marked, 0, 11)
    clock.run()
    const blocks = Array.from(element.children)
    expect(blocks.map((node) => node.getAttribute('data-mark'))).toEqual([null, null, '[t] 10'])
    add(buffer, marked, 11, 20)
    clock.run()
    expect(Array.from(element.children)).toEqual(blocks)
    expect(texts(element)).toEqual(run(17, 20))
    expect(blocks.map((node) => node.getAttribute('data-mark'))).toEqual([null, null, null])
  })

  it('puts the filling in off while new entries keep coming, but fills a frozen view as they come', () => {
    let following = true
    const { element, buffer, clock, view } = setup({ capacity: () => 3, follows: () => following })
    add(buffer, view, 0, 50)
    clock.run()
    // Under a stream renders come further apart than the pause; entries waiting for the next one
    // show that the stream goes on.
    for (let n = 50; n < 60; n++) {
      vi.advanceTimersByTime(BACKFILL_DELAY_MS - 1)
      add(buffer, view, n, n + 1)
      vi.advanceTimersByTime(1)
      expect(texts(element)[0]).toBe('[t] 47')
      clock.run()
    }
    following = false
    view.backfill()
    for (let n = 60; n < 70; n++) {
      add(buffer, view, n, n + 1)
      vi.advanceTimersByTime(0)
    }
    vi.runAllTimers()
    expect(texts(element)).toEqual(run(0, 60))
  })

  // Laid out in a view 100 px tall, an entry being as tall as its text's number of lines (10 px a line).
  function laidOut(element) {
    Object.defineProperty(element, 'clientHeight', { get: () => 100 })
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get() {
        return this.parentNode === element ? this.textContent.split('|').length * 10 : 0
      },
    })
    return () => Object.defineProperty(HTMLElement.prototype, 'offsetHeight', height)
  }
  const lines = (count) => (n) => `[t] ${n}${'|'.repeat(count - 1)}`

  it.each([
    // Four lines each: 100 px hold two and a half, so 3 fill it, and 2 more to spare.
    ['entries of four lines build as many as fill the view', [lines(4)], 5],
    ['a shorter entry on screen counts: entries of two lines fill it with 5', [lines(4), lines(2)], 7],
    ['entries of one line build one per line', [lines(1)], 12],
  ])('%s', (_, shapes, built) => {
    const { element, buffer, clock, view } = setup({ capacity: () => 50 })
    const restore = laidOut(element)
    try {
      let n = 0
      const burst = (count, shape) => {
        for (let i = 0; i < count; i++) buffer.append(shape(n++))
        view.invalidate()
        clock.run()
      }
      burst(100, shapes[0]) // nothing laid out yet: one entry a line at most
      expect(element.children).toHaveLength(50)
      if (shapes[1]) burst(1, shapes[1])
      burst(100, shapes[0])
      expect(Array.from(element.children, (child) => child.textContent.split('|')[0])).toEqual(
        Array.from({ length: built }, (_, i) => `[t] ${n - built + i}`),
      )
    } finally {
      restore()
    }
  })

  it('builds what the owner says fits while the view is not laid out', () => {
    const { element, buffer, clock, view } = setup({ capacity: () => 30 })
    add(buffer, view, 0, 100)
    clock.run()
    add(buffer, view, 100, 200)
    clock.run()
    expect(texts(element)).toEqual(run(170, 200))
  })

  it.each([
    // 95 blocks of 10 px come in above: the block at the top of the view moves down 950 px.
    ['keeps the view on the entries it showed when not following', false, 10 + 950],
    ['stays at the end while following', true, 1000],
  ])('filling in %s', (_, followingThen, top) => {
    let following = true
    const { element, buffer, clock, view } = setup({ capacity: () => 5, follows: () => following })
    Object.defineProperty(element, 'scrollHeight', { get: () => element.children.length * 10 })
    add(buffer, view, 0, 100)
    clock.run()
    expect(texts(element)).toEqual(run(95, 100))
    element.scrollTop = 10
    following = followingThen
    view.backfill()
    expect(texts(element)).toEqual(run(95 - BACKFILL_SLICE, 100)) // the nearest slice at once
    vi.runAllTimers()
    expect(texts(element)).toEqual(run(0, 100))
    expect(element.scrollTop).toBe(top)
  })
})

describe('paced frames', () => {
  it.each([
    ['a callback after a quiet spell runs at the next frame', [[0, 'a'], [500, 'b']], [0, 512], 2],
    // Each waits on a timer until a frame before it is due, not frame by frame (7 frames each).
    ['callbacks asked for sooner wait for a frame 100 ms after the last', [[0, 'a'], [16, 'b'], [120, 'c']], [0, 112, 224], 7],
  ])('%s', (_, asks, ranAt, framesAskedInAll) => {
    let frameTime = 0
    const waiting = []
    const ran = []
    const timers = [] // [due, callback]
    let framesAsked = 0
    const schedule = pacedFrames(
      () => 100,
      (callback) => {
        framesAsked++
        waiting.push(callback)
      },
      (callback, ms) => timers.push([frameTime + ms, callback]),
    )
    const pending = [...asks]
    for (frameTime = 0; frameTime <= 1000; frameTime += 16) {
      for (const timer of timers.filter(([due]) => due <= frameTime)) timers.splice(timers.indexOf(timer), 1)[0][1]()
      while (pending.length > 0 && pending[0][0] <= frameTime) {
        const [, name] = pending.shift()
        schedule(() => ran.push([frameTime, name]))
      }
      waiting.splice(0).forEach((callback) => callback(frameTime))
    }
    expect(ran.map(([time]) => time)).toEqual(ranAt)
    expect(framesAsked).toBe(framesAskedInAll)
  })
})

describe('log view on a frame clock', () => {
  it('draws at most ten times a second, and four times while each render turns the screen over', () => {
    const waiting = []
    vi.stubGlobal('requestAnimationFrame', (callback) => waiting.push(callback))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }) // the waits between frames
    try {
      const element = document.createElement('div')
      const buffer = new LogBuffer()
      const view = new LogView(element, buffer, { capacity: () => 3 })
      const renders = []
      const render = view.render.bind(view)
      view.render = () => renders.push(frameTime) && render()
      // What arrives when: [time, entries]; the fourth and fifth batches each fill more than the screen.
      const arrivals = [[0, 1], [16, 1], [20, 1], [200, 10], [240, 1], [260, 10], [500, 1]]
      let frameTime = 0
      let n = 0
      for (frameTime = 0; frameTime <= 1200; frameTime += 16) {
        if (frameTime > 0) vi.advanceTimersByTime(16)
        while (arrivals.length > 0 && arrivals[0][0] <= frameTime) {
          const [, count] = arrivals.shift()
          for (let i = 0; i < count; i++) buffer.append(`[t] ${n++}`)
          view.invalidate()
        }
        waiting.splice(0).forEach((callback) => callback(frameTime))
      }
      // 0; 112 (100 ms on); 224 turns the screen over, so 480 (250 ms on), which turns it over
      // again; 736: one entry, nothing skipped.
      expect(renders).toEqual([0, 112, 224, 480, 736])
      expect(element.lastChild.textContent).toBe(`[t] ${n - 1}`)
      view.dispose()
    } finally {
      vi.useRealTimers()
      vi.unstubAllGlobals()
    }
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
