import { describe, expect, it } from 'vitest'
import { CaptureWindow } from '../../src/captures/captureWindow.js'
import { createLiveCapture } from '../../src/captures/liveCapture.js'
import { fromWire } from '../../src/captures/wire.js'
import { parseFilter } from '../../src/workbench/filter.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'

// A live window with a tail of `tail` messages over a capture that has stored all `n` of them.
async function liveWindow(n, { tail = 5, pageSize = 3 } = {}) {
  const fake = new FakeCaptures()
  const api = fake.api()
  const { capture } = await api.start({ deviceName: 'd' })
  const window = new CaptureWindow(api, { capture, tailMessages: tail, pageSize })
  const messages = numbered(n)
  await api.append(capture, messages)
  for (const message of messages) window.append(fromWire(message))
  fake.requests.length = 0
  return { fake, window, capture }
}

const seqs = (entries) => entries.map((entry) => entry.seq)
const bodies = (entries) => entries.map((entry) => JSON.parse(entry.body).n)
async function collect(pages) {
  const all = []
  for await (const page of pages) all.push(...page)
  return all
}

describe('capture window: the tail in memory, older messages from the capture', () => {
  it('numbers live messages and keeps only the bounded tail', async () => {
    const { window } = await liveWindow(12)
    expect(window.tail.length).toBe(5)
    expect(seqs(window.tail.toArray())).toEqual([8, 9, 10, 11, 12])
    expect(window.tailStart).toBe(8)
  })

  it.each([
    ['within the tail: no read', 4, null, [9, 10, 11, 12], 0],
    ['beyond the tail: the rest from the capture, once', 9, null, [4, 5, 6, 7, 8, 9, 10, 11, 12], 1],
    ['more than there are: all of them', 50, null, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], 1],
    ['filter matches beyond the tail', 5, 'topic/b', [4, 6, 8, 10, 12], 1],
    ['regular expression beyond the tail', 4, '/"n":(1|2|3|9)}/', [1, 2, 3, 9], 1],
  ])('newest: %s', async (_, count, filterText, expected, reads) => {
    const { fake, window, capture } = await liveWindow(12)
    const { match, query } = filterText ? parseFilter(filterText) : {}
    const found = await window.newest(count, filterText ? { match, query } : null)
    expect(seqs(found)).toEqual(expected)
    expect(bodies(found)).toEqual(expected) // the bodies of those messages, not others
    expect(fake.sent('captures.read')).toHaveLength(reads)
    for (const read of fake.sent('captures.read')) expect(read).toMatchObject({ capture, beforeSeq: 8, newest: true })
  })

  it('gives entries read back with their time, destination and headers', async () => {
    const { window } = await liveWindow(12)
    const [first] = await window.newest(12)
    expect(first).toMatchObject({ seq: 1, arrivedAt: 1_765_700_000_000, headers: { destination: '/topic/a' }, body: '{"n":1}' })
    expect(String(first)).toContain('[')
  })

  it('pages through the whole capture then the tail, each message once, in order', async () => {
    const { fake, window } = await liveWindow(12)
    const all = await collect(window.pages())
    expect(seqs(all)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])
    // Pages of 3 from the capture, below the tail only.
    expect(fake.sent('captures.read').map((r) => [r.afterSeq, r.beforeSeq, r.limit])).toEqual([
      [0, 8, 3],
      [3, 8, 3],
      [6, 8, 3],
    ])
  })

  it('pages a time range and a filter on both halves', async () => {
    const { window } = await liveWindow(12)
    const start = 1_765_700_000_000
    const filter = parseFilter('/"n":\\d*[02468]}/')
    const all = await collect(window.pages({ from: start + 2000, to: start + 10_000, filter }))
    expect(seqs(all)).toEqual([4, 6, 8, 10])
  })

  it('ends paging at the tail it started with, while messages go on arriving', async () => {
    const { fake, window, capture } = await liveWindow(12)
    const pages = window.pages()
    const all = []
    for await (const page of pages) {
      all.push(...page)
      // Twenty more arrive (stored, and pushing the tail on) between two pages.
      if (all.length === 3) {
        const more = numbered(32).slice(12)
        await fake.ask('captures.append', { capture, messages: more })
        for (const message of more) window.append(fromWire(message))
      }
    }
    expect(seqs(all)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])
  })

  it('after clear reads nothing from before it, and the capture is left alone', async () => {
    const { fake, window, capture } = await liveWindow(12)
    window.clear()
    expect(await window.newest(200)).toEqual([])
    expect(await collect(window.pages())).toEqual([])
    const more = numbered(20).slice(12)
    await fake.ask('captures.append', { capture, messages: more })
    for (const message of more) window.append(fromWire(message))
    expect(seqs(await window.newest(200))).toEqual([13, 14, 15, 16, 17, 18, 19, 20])
    expect(seqs(await collect(window.pages()))).toEqual([13, 14, 15, 16, 17, 18, 19, 20])
    expect(fake.captures.get(capture).messages).toHaveLength(20)
  })

  it('over a replayed capture reads everything from the file', async () => {
    const fake = new FakeCaptures()
    const capture = fake.add(numbered(30))
    const window = new CaptureWindow(fake.api(), { capture, total: 30, pageSize: 7 })
    expect(seqs(await window.newest(4))).toEqual([27, 28, 29, 30])
    expect(seqs(await collect(window.pages()))).toEqual(Array.from({ length: 30 }, (_, i) => i + 1))
  })
})

// A live capture whose appends the program answers only when the test says, as a busy disk would;
// eight messages, of which 4…7 were dropped from the live view and only saved.
async function busyLiveCapture() {
  const fake = new FakeCaptures()
  const answers = []
  const ask = fake.ask
  fake.ask = (kind, request) =>
    kind === 'captures.append' ? new Promise((resolve) => answers.push(() => resolve(ask(kind, request)))) : ask(kind, request)
  const quiet = { error: () => {} }
  const { window, recorder } = createLiveCapture(fake.api(), { notify: quiet, log: quiet })
  recorder.start({ deviceName: 'd' })
  const messages = numbered(8)
  const show = (message) => {
    const entry = fromWire(message)
    window.append(entry)
    recorder.add(entry)
  }
  messages.slice(0, 3).forEach(show)
  await fake.settled()
  window.skip(4)
  recorder.addUnshown(messages.slice(3, 7).map(({ body, receivedAt, destination }) => ({ body, receivedAt, headers: { destination } })))
  show(messages[7])
  await fake.settled()
  return { fake, window, answers }
}

describe('a live window over a capture still being written', () => {
  it('reads what is below its tail once it is saved', async () => {
    const { fake, window, answers } = await busyLiveCapture()
    expect(seqs(window.tail.toArray())).toEqual([8])
    const exported = collect(window.pages())
    const newest = window.newest(3)
    await fake.settled()
    expect(fake.sent('captures.read')).toEqual([])
    answers.splice(0).forEach((answer) => answer())
    expect(bodies(await exported)).toEqual([1, 2, 3, 4, 5, 6, 7, 8])
    expect(bodies(await newest)).toEqual([6, 7, 8])
  })

  it('reads what there is once saving has failed', async () => {
    const { fake, window, answers } = await busyLiveCapture()
    fake.failure = 'disk full'
    const exported = collect(window.pages())
    answers.splice(0).forEach((answer) => answer())
    expect(bodies(await exported)).toEqual([8])
  })
})
