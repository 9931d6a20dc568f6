// A chart over a feed with a capture: it keeps more than the feed's tail and reads its history
// back from the capture when a series is added or the whole span is asked for.
import { describe, expect, it, vi } from 'vitest'
import { useFeedChart } from '../../src/chart/feedChart.js'
import { CaptureWindow } from '../../src/captures/captureWindow.js'
import { fromWire } from '../../src/captures/wire.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'

// A live feed whose capture holds messages 1…stored (bodies {"n":seq}) and whose chart (made with
// `options`) and tail got the newest `live` of them as they arrived.
function captureFeed(stored, live, options) {
  const fake = new FakeCaptures()
  const messages = numbered(stored)
  const capture = fake.add(messages)
  const window = new CaptureWindow(fake.api(), { capture, total: stored - live, tailMessages: 3 })
  const listeners = new Set()
  const feed = {
    recording: window.tail,
    capture: { window },
    state: { deviceUuid: 'u-1' },
    listen(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    receive(message) {
      const entry = fromWire(message)
      window.append(entry)
      listeners.forEach((listener) => listener('message', entry))
    },
    clear() {
      window.clear()
      listeners.forEach((listener) => listener('cleared'))
    },
  }
  const chart = useFeedChart(feed, options)
  messages.slice(stored - live).forEach((message) => feed.receive(message))
  return { fake, feed, chart }
}

const n = { key: 'n', segments: ['n'] }
const column = (chart) => {
  const { table } = chart.model
  return Array.from({ length: table.length }, (_, i) => table.valueAt('n', i))
}
const settle = (fake) => fake.settled().then(() => new Promise((resolve) => setTimeout(resolve, 20)))

describe('chart history from the capture', () => {
  it('fills a new series from every message of the capture, oldest first, a page at a time below the tail', async () => {
    const { fake, feed, chart } = captureFeed(23, 5, { historyPage: 4 })
    chart.toggle(n)
    await chart.loadHistory()
    await settle(fake)
    expect(column(chart)).toEqual(Array.from({ length: 23 }, (_, i) => i + 1))
    expect(chart.model.table.xAt(0)).toBe(numbered(1)[0].receivedAt)
    expect(fake.sent('captures.read').map((r) => [r.beforeSeq, r.limit])).toEqual([[21, 4], [17, 4], [13, 4], [9, 4], [5, 4]])
    // Rows stay as the tail moves on: the chart keeps what it read.
    feed.receive({ ...numbered(24)[23] })
    expect(column(chart)).toHaveLength(24)
    expect(column(chart).at(-1)).toBe(24)
  })

  it('reads nothing when the tail holds the whole capture, and nothing twice', async () => {
    const { fake, chart } = captureFeed(3, 3)
    chart.toggle(n)
    await chart.loadHistory()
    await chart.loadHistory()
    expect(fake.sent('captures.read')).toEqual([])
    expect(column(chart)).toEqual([1, 2, 3])
  })

  it('a clear while history is read stops it', async () => {
    const { fake, feed, chart } = captureFeed(30, 2, { historyPage: 5 })
    chart.toggle(n)
    feed.clear()
    await settle(fake)
    expect(chart.model.table.length).toBe(0)
  })

  it('a series added reads the history by itself; a failed read says why', async () => {
    const { fake, chart } = captureFeed(10, 2)
    chart.toggle(n)
    await settle(fake)
    expect(column(chart)).toHaveLength(10)
    const notify = { info: vi.fn(), error: vi.fn() }
    const failing = captureFeed(10, 2, { notify })
    failing.fake.handlers['captures.read'] = () => {
      throw new Error('disk I/O error')
    }
    await failing.chart.loadHistory()
    expect(notify.error).toHaveBeenCalledWith('读取会话记录失败：disk I/O error')
  })
})
