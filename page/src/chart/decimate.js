// Reduces the rows of a SeriesTable to what a chart `width` pixels wide can show of the x range
// [min, max]: per pixel column one point where the column holds one row, otherwise two, carrying
// each series' minimum and maximum in the order they came, so no peak or dip is lost. The rows
// nearest outside the range on either side are kept too, so lines run on to the plot's edges.
// Rows need not be sorted by x (times read from messages may come out of order); the points come
// out sorted. A series without a value in a column has a gap (null) there. Where the column
// `breaks` holds 1, the link was down before that row: a point of gaps goes in before it, so that
// no line runs across the outage.
export function decimate(table, keys, { min, max, width, breaks = null }) {
  const bins = new Bins(Math.max(1, Math.floor(width)), keys.length)
  const perX = max > min ? bins.count / (max - min) : 0
  const columns = keys.map((key) => table.columns.get(key))
  const breakColumn = breaks === null ? null : table.columns.get(breaks)
  const breakXs = []
  const xs = table.x
  let before = -1
  let after = -1
  let order = 0 // rows in the order they came, across the ring's runs
  for (const [from, to] of table.runs()) {
    for (let slot = from; slot < to; slot++, order++) {
      const x = xs[slot]
      if (x < min) {
        if (before < 0 || x >= xs[before]) before = slot
      } else if (x > max) {
        if (after < 0 || x < xs[after]) after = slot
      } else {
        bins.add(Math.min(bins.count - 1, Math.floor((x - min) * perX)), order, x, columns, slot)
        if (breakColumn?.[slot] === 1) breakXs.push(x)
      }
    }
  }
  const out = { x: [], ys: keys.map(() => []) }
  if (before >= 0) pushRow(out, xs, columns, before)
  bins.emit(out)
  if (after >= 0) pushRow(out, xs, columns, after)
  if (after >= 0 && breakColumn?.[after] === 1) breakXs.push(xs[after])
  for (const x of breakXs) breakBefore(out, x)
  return out
}

// Puts a point of gaps between the last point before x and the first at or after it.
function breakBefore(out, x) {
  const at = out.x.findIndex((other) => other >= x)
  if (at <= 0) return
  out.x.splice(at, 0, (out.x[at - 1] + out.x[at]) / 2)
  for (const values of out.ys) values.splice(at, 0, null)
}

function pushRow(out, xs, columns, slot) {
  out.x.push(xs[slot])
  for (let s = 0; s < columns.length; s++) out.ys[s].push(gapOrValue(columns[s][slot]))
}

const gapOrValue = (value) => (value !== value ? null : value) // NaN is a gap

// Per pixel column: how many rows, their x extent, and per series the lowest and highest value
// with the order of the row each came from.
class Bins {
  constructor(count, seriesCount) {
    this.count = count
    this.rows = new Uint32Array(count)
    this.xLow = new Float64Array(count)
    this.xHigh = new Float64Array(count)
    this.low = []
    this.high = []
    this.lowAt = []
    this.highAt = []
    for (let s = 0; s < seriesCount; s++) {
      this.low.push(new Float64Array(count).fill(NaN))
      this.high.push(new Float64Array(count).fill(NaN))
      this.lowAt.push(new Uint32Array(count))
      this.highAt.push(new Uint32Array(count))
    }
  }

  add(bin, order, x, columns, slot) {
    if (this.rows[bin] === 0 || x < this.xLow[bin]) this.xLow[bin] = x
    if (this.rows[bin] === 0 || x > this.xHigh[bin]) this.xHigh[bin] = x
    this.rows[bin]++
    for (let s = 0; s < columns.length; s++) {
      const value = columns[s][slot]
      if (value !== value) continue
      // A first value fails both comparisons with NaN, so it becomes the low and the high.
      if (!(value >= this.low[s][bin])) { this.low[s][bin] = value; this.lowAt[s][bin] = order }
      if (!(value <= this.high[s][bin])) { this.high[s][bin] = value; this.highAt[s][bin] = order }
    }
  }

  emit(out) {
    const seriesCount = this.low.length
    for (let bin = 0; bin < this.count; bin++) {
      const rows = this.rows[bin]
      if (rows === 0) continue
      if (rows === 1) {
        out.x.push(this.xLow[bin])
        for (let s = 0; s < seriesCount; s++) out.ys[s].push(gapOrValue(this.low[s][bin]))
        continue
      }
      out.x.push(this.xLow[bin], this.xHigh[bin])
      for (let s = 0; s < seriesCount; s++) {
        const low = gapOrValue(this.low[s][bin])
        const high = gapOrValue(this.high[s][bin])
        if (this.lowAt[s][bin] <= this.highAt[s][bin]) out.ys[s].push(low, high)
        else out.ys[s].push(high, low)
      }
    }
  }
}
