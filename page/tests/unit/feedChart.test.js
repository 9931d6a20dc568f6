import { describe, expect, it, vi } from 'vitest'
import { useFeedChart } from '../../src/chart/feedChart.js'

// A feed as the data window sees it: a recording bounded in count and in body bytes, and listeners
// told of each message after the recording took it.
function fakeFeed({ maxMessages, maxBodyBytes }) {
  const listeners = new Set()
  const recording = {
    messages: [],
    discarded: 0,
    toArray() { return [...this.messages] },
    append(message) {
      this.messages.push(message)
      const bytes = () => this.messages.reduce((sum, m) => sum + m.body.length, 0)
      while (this.messages.length > maxMessages || bytes() > maxBodyBytes) {
        this.messages.shift()
        this.discarded++
      }
    },
  }
  return {
    recording,
    listen(listener) { listeners.add(listener); return () => listeners.delete(listener) },
    receive(body, arrivedAt) {
      const message = { body, arrivedAt }
      recording.append(message)
      listeners.forEach((listener) => listener('message', message))
    },
    clear() {
      recording.messages = []
      recording.discarded = 0
      listeners.forEach((listener) => listener('cleared'))
    },
  }
}

const rows = (chart) => {
  const { table } = chart.model
  return Array.from({ length: table.length }, (_, i) => [table.xAt(i), table.valueAt('v', i)])
}

describe('a chart fed by the device feed', () => {
  it('keeps one row per recorded message as the recording drops by count and by bytes', () => {
    const feed = fakeFeed({ maxMessages: 3, maxBodyBytes: 40 })
    const chart = useFeedChart(feed, { notify: { info: vi.fn() } })
    chart.toggle({ key: 'v', segments: ['v'] })
    for (let n = 1; n <= 5; n++) feed.receive(`{"v":${n}}`, n)
    expect(rows(chart)).toEqual([[3, 3], [4, 4], [5, 5]])
    feed.receive(`{"v":6,"pad":"${'x'.repeat(20)}"}`, 6) // 36 bytes: only this one fits
    expect(feed.recording.messages).toHaveLength(1)
    expect(rows(chart)).toEqual([[6, 6]])
    feed.clear()
    feed.receive('{"v":7}', 7)
    expect(rows(chart)).toEqual([[7, 7]])
  })

  it('fills a series chosen later from what the recording holds, and says so when the chart is full', async () => {
    const feed = fakeFeed({ maxMessages: 10, maxBodyBytes: 1000 })
    const notify = { info: vi.fn() }
    const chart = useFeedChart(feed, { notify })
    for (let n = 1; n <= 3; n++) feed.receive(`{"v":${n},"w":true}`, n)
    chart.toggle({ key: 'v', segments: ['v'] })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(rows(chart)).toEqual([[1, 1], [2, 2], [3, 3]])
    expect(chart.isPlotted('v')).toBe(true)
    for (let i = 0; i < 7; i++) chart.toggle({ key: `k${i}`, segments: [`k${i}`] })
    chart.toggle({ key: 'w', segments: ['w'] })
    expect(chart.isPlotted('w')).toBe(false)
    expect(notify.info).toHaveBeenCalledWith('最多同时绘制 8 条曲线')
    chart.toggle({ key: 'v', segments: ['v'] })
    expect(chart.isPlotted('v')).toBe(false)
  })
})
