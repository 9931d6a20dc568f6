// The points of a chart, column by column in typed arrays: one row per recorded message, oldest
// first, with its x value (a time in ms) and one value per series (NaN where that message has no
// number for it). It keeps at most `capacity` rows, as the recording keeps messages: a row added
// beyond that pushes the oldest out. Rows live in a ring, so neither adding nor dropping moves any.
export const maxRows = 100_000

export class SeriesTable {
  constructor(capacity = maxRows) {
    this.capacity = capacity
    this.x = new Float64Array(capacity)
    this.columns = new Map() // key -> Float64Array(capacity)
    this.head = 0 // ring slot of the oldest row
    this.length = 0
  }

  // The ring slot of row `index` (0 = oldest).
  slot(index) {
    const slot = this.head + index
    return slot < this.capacity ? slot : slot - this.capacity
  }

  // The ring slots of all rows, oldest first, as one or two [from, to) runs: loops over these
  // read the arrays straight, without working out each slot.
  runs() {
    const end = this.head + this.length
    if (end <= this.capacity) return [[this.head, end]]
    return [[this.head, this.capacity], [0, end - this.capacity]]
  }

  has(key) {
    return this.columns.has(key)
  }

  // A new column, a gap in every row the table holds so far; its values are filled with set().
  addColumn(key) {
    const column = new Float64Array(this.capacity).fill(NaN)
    this.columns.set(key, column)
    return column
  }

  removeColumn(key) {
    this.columns.delete(key)
  }

  // Appends a row: x and, per column key, its value (a column the row does not name gets a gap).
  append(x, values = new Map()) {
    if (this.length === this.capacity) this.dropOldest(1)
    const slot = this.slot(this.length)
    this.x[slot] = x
    for (const [key, column] of this.columns) column[slot] = values.get(key) ?? NaN
    this.length++
  }

  // Puts a row before the oldest. False when the table is full: older rows never push newer ones out.
  prepend(x, values = new Map()) {
    if (this.length === this.capacity) return false
    this.head = this.head === 0 ? this.capacity - 1 : this.head - 1
    this.x[this.head] = x
    for (const [key, column] of this.columns) column[this.head] = values.get(key) ?? NaN
    this.length++
    return true
  }

  set(key, index, value) {
    this.columns.get(key)[this.slot(index)] = value
  }

  setX(index, x) {
    this.x[this.slot(index)] = x
  }

  xAt(index) {
    return this.x[this.slot(index)]
  }

  valueAt(key, index) {
    return this.columns.get(key)[this.slot(index)]
  }

  dropOldest(count) {
    const dropped = Math.min(count, this.length)
    this.head = this.slot(dropped) % this.capacity
    this.length -= dropped
    if (this.length === 0) this.head = 0
  }

  clear() {
    this.head = 0
    this.length = 0
  }
}
