import { describe, expect, it } from 'vitest'
import { chooseAxis } from '../../src/chart/axes.js'
import { ChartModel, maxSeries, palette } from '../../src/chart/chartModel.js'
import { ViewRange } from '../../src/chart/viewRange.js'

const T0 = Date.UTC(2026, 11, 14, 2, 0, 0)
const message = (n, fields = {}) => ({ arrivedAt: T0 + n * 1000, body: JSON.stringify({ n, ...fields }) })
const temperature = { key: 'temperature.value', segments: ['temperature', 'value'] }
const counter = { key: 'n', segments: ['n'] }

// A model whose fills advance only when the test lets the next slice run; a slice is 64 rows
// (the clock says each row took a whole slice's time, and slices end on multiples of 64).
const SLICE = 64
function steppedModel() {
  const waiting = []
  let clock = 0
  const model = new ChartModel({
    slicing: { now: () => (clock += 100), pause: () => new Promise((resolve) => waiting.push(resolve)) },
  })
  const nextSlice = async () => {
    waiting.shift()?.()
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
  const finish = async () => {
    while (waiting.length) await nextSlice()
  }
  return { model, nextSlice, finish }
}

const counting = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i)

const column = (model, key) => Array.from({ length: model.table.length }, (_, i) => model.table.valueAt(key, i))
const xs = (model) => Array.from({ length: model.table.length }, (_, i) => model.table.xAt(i))

describe('the chart model', () => {
  it('plots new messages as they come, with gaps where a message lacks the number', () => {
    const model = new ChartModel()
    model.addSeries(temperature)
    model.ingest(message(1, { temperature: { value: 20.5 } }))
    model.ingest(message(2, { temperature: null }))
    model.ingest({ arrivedAt: T0 + 3000, body: 'not JSON' })
    model.ingest(message(4, { temperature: { value: '21' } }))
    expect(column(model, temperature.key)).toEqual([20.5, NaN, NaN, 21])
    expect(xs(model)).toEqual([1, 2, 3, 4].map((n) => T0 + n * 1000))
    expect(model.stats().get(temperature.key)).toEqual({ last: 21, min: 20.5, max: 21, count: 2 })
  })

  it('fills a series chosen later from the recording, a slice at a time, alongside new messages', async () => {
    const { model, nextSlice, finish } = steppedModel()
    const recording = counting(1, 150).map((n) => message(n))
    recording.forEach((m) => model.ingest(m))
    model.addSeries(counter, recording)
    expect(column(model, 'n').slice(SLICE - 1, SLICE + 1)).toEqual([SLICE, NaN])
    model.ingest(message(151))
    await nextSlice()
    expect(column(model, 'n').slice(2 * SLICE - 1)).toEqual([2 * SLICE, ...Array(150 - 2 * SLICE).fill(NaN), 151])
    await finish()
    expect(column(model, 'n')).toEqual(counting(1, 151))
  })

  it('keeps a fill on the right rows while the recording drops its oldest, and stops it on a new recording', async () => {
    const { model, nextSlice, finish } = steppedModel()
    const recording = counting(1, 150).map((n) => message(n))
    recording.forEach((m) => model.ingest(m))
    model.addSeries(counter, recording)
    model.discardOldest(100)
    await finish()
    expect(column(model, 'n')).toEqual(counting(101, 150))

    model.addSeries(temperature, recording.map((m, i) => message(i + 1, { temperature: { value: i } })))
    model.clear()
    model.ingest(message(999, { temperature: { value: 99 } }))
    await nextSlice()
    await finish()
    expect(column(model, temperature.key)).toEqual([99])
  })

  it('takes x from a time field, falls back to the arrival time where it cannot, and counts those points', async () => {
    const { model, finish } = steppedModel()
    const recording = [
      message(1, { ts: '2026-12-14T10:00:00+08:00' }),
      message(2, { ts: 'soon' }),
      message(3, { ts: 1797213605 }),
    ]
    recording.forEach((m) => model.ingest(m))
    model.setTimeField({ key: 'ts', segments: ['ts'] }, recording)
    await finish()
    model.ingest(message(4, { ts: null }))
    expect(xs(model)).toEqual([T0, T0 + 2000, 1797213605_000, T0 + 4000])
    expect(model.fallbackCount()).toBe(2)
    model.discardOldest(2)
    expect(model.fallbackCount()).toBe(1)
    model.setTimeField(null)
    expect(xs(model)).toEqual([T0 + 3000, T0 + 4000])
    expect(model.fallbackCount()).toBe(0)
  })

  it('plots up to eight series, each in a colour of its own, reusing the colour of one removed', () => {
    const model = new ChartModel()
    for (let i = 0; i < maxSeries; i++) expect(model.addSeries({ key: `s${i}`, segments: [`s${i}`] })).toBe(true)
    expect(model.addSeries({ key: 'one-more', segments: ['x'] })).toBe(false)
    expect(model.addSeries({ key: 's0', segments: ['s0'] })).toBe(false)
    expect(new Set(model.series.map((s) => s.colour)).size).toBe(maxSeries)
    const freed = model.series[3].colour
    model.removeSeries('s3')
    model.addSeries({ key: 'again', segments: ['again'] })
    expect(model.series.at(-1).colour).toBe(freed)
    expect(palette).toHaveLength(maxSeries)
  })

  it('puts a series of a very different size on the right axis once it has values, and lets it move', () => {
    const model = new ChartModel()
    model.addSeries(temperature)
    model.addSeries({ key: 'pressure', segments: ['pressure'] })
    model.addSeries({ key: 'humidity', segments: ['humidity'] })
    model.ingest(message(1, { temperature: { value: 21.5 }, pressure: 101_325, humidity: 55 }))
    model.assignAxes(model.stats())
    expect(model.series.map((s) => s.axis)).toEqual(['left', 'right', 'left'])
    model.moveSeries('pressure', 'left')
    model.assignAxes(model.stats())
    expect(model.series[1].axis).toBe('left')
  })
})

describe('choosing an axis by size', () => {
  it.each([
    ['the first series goes left', 20, [], [], 'left'],
    ['the same decade goes left', 80, [20], [], 'left'],
    ['a thousand times larger goes right', 20_000, [20], [], 'right'],
    ['a hundred times smaller goes right', 0.2, [20], [], 'right'],
    ['the closer of two groups', 1, [0.01], [20_000], 'left'],
    ['the right group when it fits', 50_000, [20], [20_000], 'right'],
    ['all zeros count as size one', 0, [1], [], 'left'],
  ])('%s', (_, magnitude, left, right, expected) => {
    expect(chooseAxis(magnitude, left, right)).toBe(expected)
  })
})

describe('the shown range', () => {
  const extent = { min: 0, max: 600_000 }

  it('follows the newest point over the span, or everything', () => {
    const view = new ViewRange(60_000)
    expect(view.rangeFor(extent)).toEqual({ min: 540_000, max: 600_000 })
    view.setSpan(Infinity, extent)
    expect(view.rangeFor(extent)).toEqual(extent)
    expect(view.rangeFor(null)).toBeNull()
  })

  it('stays where the user zoomed as data comes, takes a new span at its end, and follows again when asked', () => {
    const view = new ViewRange(60_000)
    view.fix({ min: 100_000, max: 200_000 })
    expect(view.rangeFor({ min: 0, max: 900_000 })).toEqual({ min: 100_000, max: 200_000 })
    view.setSpan(5 * 60_000, extent)
    expect(view.rangeFor(extent)).toEqual({ min: -100_000, max: 200_000 })
    expect(view.following).toBe(false)
    view.follow()
    expect(view.rangeFor(extent)).toEqual({ min: 300_000, max: 600_000 })
  })
})
