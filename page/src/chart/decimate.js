// Reduces the rows of a SeriesTable to what a chart `width` pixels wide can show of the x range
// [min, max]: per pixel column one point where the column holds one row, otherwise two, carrying
// each series' minimum and maximum in the order they came, so no peak or dip is lost. The rows
// nearest outside the range on either side are kept too, so lines run on to the plot's edges.
// Rows need not be sorted by x (times read from messages may come out of order); the points come
// out sorted. A series without a value in a column has a gap (null) there.
export function decimate(table, keys, { min, max, width }) {
  const columnCount = Math.max(1, Math.floor(width))
  const perX = max > min ? columnCount / (max - min) : 0
  const bins = new Bins(columnCount, keys.length)
  const columns = keys.map((key) => table.columns.get(key))
  let before = -1
  let after = -1
  for (let index = 0; index < table.length; index++) {
    const slot = table.slot(index)
    const x = table.x[slot]
    if (x < min) {
      if (before < 0 || x >= table.xAt(before)) before = index
    } else if (x > max) {
      if (after < 0 || x < table.xAt(after)) after = index
    } else {
      const bin = Math.min(columnCount - 1, Math.floor((x - min) * perX))
      bins.add(bin, index, x, columns, slot)
    }
  }
  const out = { x: [], ys: keys.map(() => []) }
  if (before >= 0) pushRow(out, table, columns, before)
  bins.emit(out)
  if (after >= 0) pushRow(out, table, columns, after)
  return out
}

function pushRow(out, table, columns, index) {
  const slot = table.slot(index)
  out.x.push(table.x[slot])
  columns.forEach((column, s) => out.ys[s].push(gapOrValue(column[slot])))
}

const gapOrValue = (value) => (Number.isNaN(value) ? null : value)

// Per pixel column: how many rows, their x extent, and per series the lowest and highest value
// with the row each came from.
class Bins {
  constructor(count, seriesCount) {
    this.count = count
    this.rows = new Uint32Array(count)
    this.xLow = new Float64Array(count)
    this.xHigh = new Float64Array(count)
    this.series = Array.from({ length: seriesCount }, () => ({
      low: new Float64Array(count).fill(NaN),
      high: new Float64Array(count).fill(NaN),
      lowAt: new Int32Array(count),
      highAt: new Int32Array(count),
    }))
  }

  add(bin, index, x, columns, slot) {
    if (this.rows[bin] === 0 || x < this.xLow[bin]) this.xLow[bin] = x
    if (this.rows[bin] === 0 || x > this.xHigh[bin]) this.xHigh[bin] = x
    this.rows[bin]++
    for (let s = 0; s < columns.length; s++) {
      const value = columns[s][slot]
      if (Number.isNaN(value)) continue
      const series = this.series[s]
      if (!(value >= series.low[bin])) { series.low[bin] = value; series.lowAt[bin] = index }
      if (!(value <= series.high[bin])) { series.high[bin] = value; series.highAt[bin] = index }
    }
  }

  emit(out) {
    for (let bin = 0; bin < this.count; bin++) {
      const rows = this.rows[bin]
      if (rows === 0) continue
      if (rows === 1) {
        out.x.push(this.xLow[bin])
        this.series.forEach((series, s) => out.ys[s].push(gapOrValue(series.low[bin])))
        continue
      }
      out.x.push(this.xLow[bin], this.xHigh[bin])
      this.series.forEach((series, s) => {
        const low = gapOrValue(series.low[bin])
        const high = gapOrValue(series.high[bin])
        if (series.lowAt[bin] <= series.highAt[bin]) out.ys[s].push(low, high)
        else out.ys[s].push(high, low)
      })
    }
  }
}
