// The page's one chart: series from any device tab on one time axis. Each series is a path plotted
// from one tab's feed chart (chart/feedChart.js), which keeps its values beside that tab's
// recording; the page decides the colours, the axes and the limit of eight, and puts the tabs'
// points on one x axis for drawing. A closed tab's series stay until they are removed.
//
// ChartPanel draws it; the "绘图" toggles of a tab call toggle(path, tab) and isPlotted(path, tab).
import { shallowRef } from 'vue'
import { toast } from '../toast.js'
import { chooseAxis, magnitudeOf } from './axes.js'
import { BREAK_BEFORE, maxSeries, palette } from './chartModel.js'
import { decimate } from './decimate.js'
import { columnStats, xExtent } from './stats.js'

const NAME_SEPARATOR = ' · '

// labelOf(tab): the tab's label as its tab shows it; namesDevices(): whether legends name the
// device (more than one tab open), so that with one tab they show the path alone.
export function createPageChart({ labelOf, namesDevices = () => false, notify = toast }) {
  const entries = [] // { key, tab, source (the tab's feed chart), path: { key, segments }, colour, axis }
  const series = shallowRef([])
  const timeField = shallowRef(null)
  const listeners = new Set()
  const changed = () => listeners.forEach((listener) => listener())
  const watched = new Map() // source -> stops listening to it

  const keyOf = (tab, pathKey) => `${tab.id}\u0000${pathKey}`
  const find = (key) => entries.find((entry) => entry.key === key)
  const sources = () => [...watched.keys()]

  function refresh() {
    series.value = entries.map(({ key, tab, path, colour, axis }) => ({ key, tab, path: path.key, colour, axis }))
  }

  function watch(source) {
    if (watched.has(source)) return
    watched.set(source, source.onChange(changed))
    if (source.timeField.value?.key !== timeField.value?.key) source.useTimeField(timeField.value)
  }

  function unwatchUnused(source) {
    if (entries.some((entry) => entry.source === source)) return
    watched.get(source)?.()
    watched.delete(source)
  }

  function isPlotted(pathKey, tab) {
    return series.value.some((entry) => entry.key === keyOf(tab, pathKey))
  }

  // Plots the path ({ key, segments }) of the tab's messages, or stops plotting it.
  function toggle(path, tab) {
    const key = keyOf(tab, path.key)
    if (find(key)) return remove(key)
    if (entries.length >= maxSeries) return notify.info(`最多同时绘制 ${maxSeries} 条曲线`)
    const source = tab.chart
    watch(source)
    source.toggle(path)
    const used = new Set(entries.map((entry) => entry.colour))
    entries.push({ key, tab, source, path, colour: palette.find((colour) => !used.has(colour)), axis: null })
    refresh()
    changed()
  }

  function remove(key) {
    const entry = find(key)
    if (!entry) return
    entries.splice(entries.indexOf(entry), 1)
    entry.source.remove(entry.path.key)
    unwatchUnused(entry.source)
    refresh()
    changed()
  }

  function moveTo(key, axis) {
    const entry = find(key)
    if (entry) entry.axis = axis
    refresh()
    changed()
  }

  // field: { key, segments } of a time field, or null for the arrival time; each tab reads it
  // from its own messages.
  function useTimeField(field) {
    timeField.value = field
    for (const source of sources()) source.useTimeField(field)
  }

  // The legend's name of a series: its path, and its device's tab while several are open or the
  // series come from several (one of them closed).
  function nameOf(entry) {
    const severalTabs = namesDevices() || new Set(entries.map((other) => other.tab)).size > 1
    return severalTabs ? `${labelOf(entry.tab)}${NAME_SEPARATOR}${entry.path}` : entry.path
  }

  // { key -> { last, min, max, count } } over each series' recorded values.
  function stats() {
    return new Map(entries.map((entry) => [entry.key, columnStats(entry.source.model.table, entry.path.key)]))
  }

  // Puts each series that has values but no axis yet on the axis its size fits, among all tabs'.
  function assignAxes(statsByKey) {
    let moved = false
    for (const entry of entries) {
      const figures = statsByKey.get(entry.key)
      if (entry.axis || !figures || figures.count === 0) continue
      const magnitudes = (axis) => entries
        .filter((other) => other.axis === axis)
        .map((other) => statsByKey.get(other.key))
        .filter((other) => other && other.count > 0)
        .map(magnitudeOf)
      entry.axis = chooseAxis(magnitudeOf(figures), magnitudes('left'), magnitudes('right'))
      moved = true
    }
    if (moved) refresh()
  }

  // The lowest and highest x over every tab plotted from, or null while none has a point.
  function extent() {
    let found = null
    for (const source of sources()) {
      const own = xExtent(source.model.table)
      if (!own) continue
      found = found ? { min: Math.min(found.min, own.min), max: Math.max(found.max, own.max) } : own
    }
    return found
  }

  // What a plot `width` pixels wide shows of the x range: { x, ys } with ys in the order of the
  // series, each tab's points thinned on its own, then put on one x axis.
  function data(range, width) {
    const tables = sources().map((source) => {
      const own = entries.filter((entry) => entry.source === source)
      const keys = own.map((entry) => entry.path.key)
      return { entries: own, ...decimate(source.model.table, keys, { ...range, width, breaks: BREAK_BEFORE }) }
    })
    const joined = joinOnX(tables)
    const columnOf = new Map(tables.flatMap((table) => table.entries).map((entry, index) => [entry, index]))
    return { x: joined.x, ys: entries.map((entry) => joined.ys[columnOf.get(entry)]) }
  }

  // The unit the newest message of its tab gives a series ({ key }) ('' for none).
  function unitOf({ key }) {
    const entry = find(key)
    return entry ? entry.source.unitOf(entry.path) : ''
  }

  const fallbackCount = () => sources().reduce((sum, source) => sum + source.model.fallbackCount(), 0)

  // The time fields the x axis may take: those of the newest message of each tab plotted from.
  function offeredTimeFields() {
    const offered = new Map()
    for (const source of sources()) for (const field of source.offeredTimeFields()) if (!offered.has(field.key)) offered.set(field.key, field)
    return [...offered.values()]
  }

  return {
    series,
    timeField,
    isPlotted,
    toggle,
    remove,
    moveTo,
    useTimeField,
    nameOf,
    stats,
    assignAxes,
    extent,
    data,
    fallbackCount,
    offeredTimeFields,
    unitOf,
    // Every tab plotted from with a capture reads its older messages back ("全部").
    loadHistory: () => Promise.all(sources().map((source) => source.loadHistory?.())),
    // The device a chart's file is named after: the first series'.
    deviceUuid: () => entries[0]?.tab.feed.state.deviceUuid ?? '',
    onChange(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

// Puts tables of points ({ x, ys }, x ascending) on one x axis: each series keeps its values at
// its own table's x and has none (undefined, which the line spans) at the others'. One table
// stays as it is, with its own gaps (null).
export function joinOnX(tables) {
  if (tables.length === 1) return { x: tables[0].x, ys: tables[0].ys }
  const x = [...new Set(tables.flatMap((table) => table.x))].sort((a, b) => a - b)
  const at = new Map(x.map((value, index) => [value, index]))
  const ys = []
  for (const table of tables) {
    for (const values of table.ys) {
      const column = new Array(x.length).fill(undefined)
      table.x.forEach((value, index) => {
        column[at.get(value)] = values[index]
      })
      ys.push(column)
    }
  }
  return { x, ys }
}
