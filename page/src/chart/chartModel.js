// The data behind the chart: the chosen series and the x source, and a SeriesTable that mirrors the
// recording row for row. Every message becomes a row as it arrives (its arrival time at least,
// even while nothing is plotted), so that a series chosen later, or another time field, only needs
// its column filled in from the recording's messages; that fill runs in slices between other
// work, since parsing a whole recording at once would hold the page for too long.
import { inSlices } from '../workbench/slices.js'
import { chooseAxis, magnitudeOf } from './axes.js'
import { SeriesTable, maxRows } from './seriesTable.js'
import { columnStats, countSet } from './stats.js'
import { readTime } from './timeField.js'
import { plotValue, valueAt } from './values.js'

export const maxSeries = 8

// Distinct on white and for the common kinds of colour blindness (Okabe-Ito, then two more).
export const palette = ['#0072b2', '#e69f00', '#009e73', '#d55e00', '#cc79a7', '#56b4e9', '#000000', '#8c564b']

const ARRIVAL = Symbol('arrival time')
const TIME_FALLBACK = Symbol('time field unreadable')
// 1 in the row of the first message after the link was down: the line breaks before it.
export const BREAK_BEFORE = Symbol('link was down before')

function parseBody(body) {
  try {
    return JSON.parse(body)
  } catch {
    return undefined
  }
}

export class ChartModel {
  // onChange: called after every change of what the chart shows (the owner redraws, once a frame);
  // slicing: { now, pause } for the fills, as inSlices takes them.
  constructor({ capacity = maxRows, slicing = {}, onChange = () => {} } = {}) {
    this.table = new SeriesTable(capacity)
    this.table.addColumn(ARRIVAL)
    this.table.addColumn(TIME_FALLBACK)
    this.table.addColumn(BREAK_BEFORE)
    this.slicing = slicing
    this.onChange = onChange
    this.series = [] // { key, segments, colour, axis: 'left' | 'right' | null until it has values }
    this.timeField = null // { key, segments } or null for the arrival time
    // Rows dropped since the table was made, a clear included: a message's row index moves by it,
    // so fills under way never write into rows of other messages.
    this.dropped = 0
    this.timeGeneration = 0 // bumped by every change of the x source
  }

  get full() {
    return this.series.length >= maxSeries
  }

  has(key) {
    return this.series.some((series) => series.key === key)
  }

  // A message of the recording: { arrivedAt (ms), body (text), gap (set on the first message after
  // a reconnection) }.
  ingest(message) {
    const { x, values } = this.rowOf(message)
    this.table.append(x, values)
    this.onChange()
  }

  // Messages older than every row (history read back from a capture), newest first: each goes in
  // before the oldest row while there is room. Returns how many went in.
  prependOlder(messages) {
    let added = 0
    for (const message of messages) {
      const { x, values } = this.rowOf(message)
      if (!this.table.prepend(x, values)) break
      added++
    }
    // Every row moved on by `added`: fills under way keep to their messages' rows.
    this.dropped -= added
    if (added > 0) this.onChange()
    return added
  }

  rowOf(message) {
    const needsBody = this.series.length > 0 || this.timeField
    const body = needsBody ? parseBody(message.body) : undefined
    const values = new Map([[ARRIVAL, message.arrivedAt]])
    if (message.gap) values.set(BREAK_BEFORE, 1)
    for (const series of this.series) values.set(series.key, plotValue(valueAt(body, series.segments)))
    let x = message.arrivedAt
    if (this.timeField) {
      const time = readTime(valueAt(body, this.timeField.segments))
      if (Number.isNaN(time)) values.set(TIME_FALLBACK, 1)
      else x = time
    }
    return { x, values }
  }

  // The recording dropped its `count` oldest messages.
  discardOldest(count) {
    const before = this.table.length
    this.table.dropOldest(count)
    this.dropped += before - this.table.length
    this.onChange()
  }

  // A new recording: no rows, the same series and x source.
  clear() {
    this.dropped += this.table.length
    this.table.clear()
    this.onChange()
  }

  // Adds the series at `segments` (named `key`, its path as shown) and fills it in from
  // `messages`, the recording oldest first. False when the chart is full or has it already.
  addSeries({ key, segments }, messages = []) {
    if (this.full || this.has(key)) return false
    const used = new Set(this.series.map((series) => series.colour))
    const colour = palette.find((candidate) => !used.has(candidate))
    this.series.push({ key, segments, colour, axis: null })
    const column = this.table.addColumn(key)
    this.onChange()
    this.fillRows(messages, (index, body) => {
      if (this.table.columns.get(key) !== column) return false
      this.table.set(key, index, plotValue(valueAt(body, segments)))
      return true
    })
    return true
  }

  removeSeries(key) {
    this.series = this.series.filter((series) => series.key !== key)
    this.table.removeColumn(key)
    this.onChange()
  }

  moveSeries(key, axis) {
    const series = this.series.find((candidate) => candidate.key === key)
    if (series) series.axis = axis
    this.onChange()
  }

  // Takes x from the time field at `segments` (null: the arrival time) for every row, re-reading
  // the time from `messages`, the recording oldest first.
  setTimeField(field, messages = []) {
    this.timeField = field
    const generation = ++this.timeGeneration
    for (let index = 0; index < this.table.length; index++) {
      this.table.setX(index, this.table.valueAt(ARRIVAL, index))
      this.table.set(TIME_FALLBACK, index, 0)
    }
    this.onChange()
    if (!field) return
    this.fillRows(messages, (index, body) => {
      if (generation !== this.timeGeneration) return false
      const time = readTime(valueAt(body, field.segments))
      if (Number.isNaN(time)) this.table.set(TIME_FALLBACK, index, 1)
      else this.table.setX(index, time)
      return true
    })
  }

  // How many rows took the arrival time because their time field could not be read.
  fallbackCount() {
    return this.timeField ? countSet(this.table, TIME_FALLBACK) : 0
  }

  // Puts each series that has values but no axis yet on the axis its size fits.
  assignAxes(statsByKey) {
    for (const series of this.series) {
      const stats = statsByKey.get(series.key)
      if (series.axis || !stats || stats.count === 0) continue
      const magnitudes = (axis) => this.series
        .filter((other) => other.axis === axis)
        .map((other) => statsByKey.get(other.key))
        .filter((other) => other && other.count > 0)
        .map(magnitudeOf)
      series.axis = chooseAxis(magnitudeOf(stats), magnitudes('left'), magnitudes('right'))
    }
  }

  stats() {
    return new Map(this.series.map((series) => [series.key, columnStats(this.table, series.key)]))
  }

  // Runs fill(rowIndex, parsedBody) for each of `messages`, the recording oldest first, whose row
  // is still in the table, a slice at a time. The newest message is the newest row as the fill
  // starts; rows dropped while it runs (or cleared) are skipped. A fill stops when fill() returns
  // false.
  async fillRows(messages, fill) {
    const offset = this.table.length - messages.length + this.dropped
    let filling = true
    const step = (k) => {
      if (!filling) return
      const index = k + offset - this.dropped
      if (index >= 0) filling = fill(index, parseBody(messages[k].body))
    }
    // Each slice shows what it filled in.
    await inSlices(messages.length, step, { ...this.slicing, sliceDone: this.onChange })
  }
}
