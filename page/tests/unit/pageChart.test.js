// The page's one chart over several device tabs: series named after their tab, one limit and one
// palette for the page, the tabs' points on one x axis.
import { describe, expect, it, vi } from 'vitest'
import { useFeedChart } from '../../src/chart/feedChart.js'
import { createPageChart, joinOnX } from '../../src/chart/pageChart.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))

// A tab with a feed that records what it is told, and the chart of its numbers.
function fakeTab(id, label) {
  const listeners = new Set()
  const messages = []
  const feed = {
    state: { deviceUuid: `uuid-${id}` },
    recording: {
      discarded: 0,
      length: 0,
      toArray: () => [...messages],
      at: (index) => messages[index],
      newest: (count, accept = () => true) => messages.filter(accept).slice(-count),
    },
    listen: (listener) => listeners.add(listener) && (() => listeners.delete(listener)),
    receive(body, arrivedAt, gap = null) {
      const message = { body, arrivedAt, gap }
      messages.push(message)
      feed.recording.length = messages.length
      listeners.forEach((listener) => listener('message', message))
    },
  }
  return { id, label, feed, chart: useFeedChart(feed) }
}

const path = (key) => ({ key, segments: [key] })

function pageOf(tabs, notify = { info: vi.fn() }) {
  return createPageChart({ labelOf: (tab) => tab.label, namesDevices: () => tabs.length > 1, notify })
}

describe('the page chart', () => {
  it('names each series after its tab while several are open, and plots the same path of two tabs apart', () => {
    const a = fakeTab(1, '温湿度计')
    const b = fakeTab(2, '5f0c8a2e')
    const chart = pageOf([a, b])
    chart.toggle(path('t'), a)
    chart.toggle(path('t'), b)
    expect(chart.series.value.map((entry) => chart.nameOf(entry))).toEqual(['温湿度计 · t', '5f0c8a2e · t'])
    expect(chart.isPlotted('t', a)).toBe(true)
    expect(new Set(chart.series.value.map((entry) => entry.colour)).size).toBe(2)
    chart.toggle(path('t'), a)
    expect(chart.isPlotted('t', a)).toBe(false)
    expect(chart.isPlotted('t', b)).toBe(true)
  })

  it('shows the path alone with one tab, as the chart of one device did', () => {
    const a = fakeTab(1, '温湿度计')
    const chart = pageOf([a])
    chart.toggle(path('t'), a)
    expect(chart.nameOf(chart.series.value[0])).toBe('t')
  })

  it('holds eight series across the tabs, and says so at the ninth', () => {
    const notify = { info: vi.fn() }
    const [a, b] = [fakeTab(1, 'a'), fakeTab(2, 'b')]
    const chart = pageOf([a, b], notify)
    for (let n = 0; n < 8; n++) chart.toggle(path(`k${n}`), n % 2 ? a : b)
    chart.toggle(path('one more'), a)
    expect(chart.series.value).toHaveLength(8)
    expect(notify.info).toHaveBeenCalledWith('最多同时绘制 8 条曲线')
  })

  it('puts the points of two tabs on one time axis, each series where its tab has a message', () => {
    const [a, b] = [fakeTab(1, 'a'), fakeTab(2, 'b')]
    const chart = pageOf([a, b])
    chart.toggle(path('v'), a)
    chart.toggle(path('v'), b)
    a.feed.receive('{"v":1}', 1000)
    b.feed.receive('{"v":10}', 1500)
    a.feed.receive('{"v":2}', 2000)
    expect(chart.extent()).toEqual({ min: 1000, max: 2000 })
    const data = chart.data({ min: 1000, max: 2000 }, 1000)
    expect(data.x).toEqual([1000, 1500, 2000])
    expect(data.ys).toEqual([[1, undefined, 2], [undefined, 10, undefined]])
    const stats = chart.stats()
    expect(chart.series.value.map((entry) => stats.get(entry.key).last)).toEqual([2, 10])
  })
})

describe('where the link was down', () => {
  // Down from 2000 to 8000: the first message after it carries the gap.
  const gap = { reconnectedAt: 8000, downMs: 6000 }

  it.each([
    ['inside the shown range', { min: 0, max: 10_000 }, [1000, 2000, 5000, 8000, 9000], [1, 2, null, 3, 4]],
    ['at its end', { min: 0, max: 3000 }, [1000, 2000, 5000, 8000], [1, 2, null, 3]],
  ])('the line breaks over the outage, %s, and nowhere else', (_, range, x, y) => {
    const a = fakeTab(1, 'a')
    const chart = pageOf([a])
    chart.toggle(path('v'), a)
    a.feed.receive('{"v":1}', 1000)
    a.feed.receive('{"v":2}', 2000)
    a.feed.receive('{"v":3}', 8000, gap)
    a.feed.receive('{"v":4}', 9000)
    expect(chart.data(range, 1000)).toEqual({ x, ys: [y] })
  })

  it('breaks only the series of the tab whose link was down', () => {
    const [a, b] = [fakeTab(1, 'a'), fakeTab(2, 'b')]
    const chart = pageOf([a, b])
    chart.toggle(path('v'), a)
    chart.toggle(path('v'), b)
    a.feed.receive('{"v":1}', 1000)
    b.feed.receive('{"v":10}', 1000)
    a.feed.receive('{"v":2}', 8000, gap)
    b.feed.receive('{"v":20}', 8000)
    const data = chart.data({ min: 0, max: 10_000 }, 1000)
    expect(data.x).toEqual([1000, 4500, 8000])
    expect(data.ys).toEqual([[1, null, 2], [10, undefined, 20]])
  })
})

describe('units', () => {
  it('are what the newest message of the tab gives each series', () => {
    const [a, b] = [fakeTab(1, 'a'), fakeTab(2, 'b')]
    const chart = pageOf([a, b])
    chart.toggle({ key: 'temperature.value', segments: ['temperature', 'value'] }, a)
    chart.toggle(path('v'), b)
    a.feed.receive('{"temperature":{"value":21,"unit":"K"}}', 1000)
    a.feed.receive('{"temperature":{"value":21.5,"unit":"°C"}}', 2000)
    b.feed.receive('not json', 1000)
    expect(chart.series.value.map(chart.unitOf)).toEqual(['°C', ''])
  })
})

describe('joining tables on x', () => {
  it('keeps one table as it is, gaps included', () => {
    const table = { x: [1, 2], ys: [[5, null]] }
    expect(joinOnX([table])).toEqual(table)
  })
})
