// Figures over every row of a SeriesTable, for the legend and the x range.

// The newest value of a column and its lowest and highest; NaN for each while it has none.
export function columnStats(table, key) {
  const column = table.columns.get(key)
  let min = Infinity
  let max = -Infinity
  let last = NaN
  let count = 0
  for (const [from, to] of table.runs()) {
    for (let slot = from; slot < to; slot++) {
      const value = column[slot]
      if (value !== value) continue // NaN: a gap
      if (value < min) min = value
      if (value > max) max = value
      last = value
      count++
    }
  }
  return count === 0 ? { last, min: NaN, max: NaN, count } : { last, min, max, count }
}

// The lowest and highest x of all rows, or null for an empty table.
export function xExtent(table) {
  if (table.length === 0) return null
  let min = Infinity
  let max = -Infinity
  for (const [from, to] of table.runs()) {
    for (let slot = from; slot < to; slot++) {
      const x = table.x[slot]
      if (x < min) min = x
      if (x > max) max = x
    }
  }
  return { min, max }
}

// How many rows hold a non-zero value in a column (used for flags kept as 0/1).
export function countSet(table, key) {
  const column = table.columns.get(key)
  let count = 0
  for (const [from, to] of table.runs()) for (let slot = from; slot < to; slot++) if (column[slot]) count++
  return count
}
