import { describe, expect, it } from 'vitest'
import { decimate } from '../../src/chart/decimate.js'
import { SeriesTable, maxRows } from '../../src/chart/seriesTable.js'
import { columnStats, xExtent } from '../../src/chart/stats.js'

function tableOf(rows, capacity = 16) {
  const table = new SeriesTable(capacity)
  table.addColumn('a')
  table.addColumn('b')
  for (const [x, a, b] of rows) table.append(x, new Map([['a', a], ['b', b]]))
  return table
}

const rowsOf = (table) => Array.from({ length: table.length }, (_, i) => [table.xAt(i), table.valueAt('a', i)])

describe('the series table', () => {
  it('holds as many rows as the recording and drops the oldest beyond, across the ring\'s end', () => {
    expect(maxRows).toBe(100_000)
    const table = tableOf([], 4)
    for (let i = 0; i < 7; i++) table.append(i, new Map([['a', i * 10]]))
    expect(rowsOf(table)).toEqual([[3, 30], [4, 40], [5, 50], [6, 60]])
    table.dropOldest(3)
    table.append(7, new Map([['a', 70]]))
    expect(rowsOf(table)).toEqual([[6, 60], [7, 70]])
    table.dropOldest(5)
    expect(table.length).toBe(0)
  })

  it('gives a column added later gaps for the rows before it, and gaps where a row names no value', () => {
    const table = tableOf([[1, 1, 1], [2, 2, 2]])
    table.addColumn('c')
    table.append(3, new Map([['a', 3]]))
    expect([0, 1, 2].map((i) => table.valueAt('c', i))).toEqual([NaN, NaN, NaN])
    expect(table.valueAt('b', 2)).toBeNaN()
  })

  it('sums up a column: newest value, lowest, highest; gaps do not count', () => {
    const table = tableOf([[1, 5, NaN], [2, -2, NaN], [3, 9, NaN], [4, NaN, NaN]])
    expect(columnStats(table, 'a')).toEqual({ last: 9, min: -2, max: 9, count: 3 })
    expect(columnStats(table, 'b')).toEqual({ last: NaN, min: NaN, max: NaN, count: 0 })
    expect(xExtent(table)).toEqual({ min: 1, max: 4 })
    expect(xExtent(new SeriesTable(2))).toBeNull()
  })
})

describe('decimation to the pixel width', () => {
  it('keeps the lowest and highest value of each column, in the order they came', () => {
    // Two pixel columns over x 0..100; the first rises to its peak after its dip, the second falls.
    const table = tableOf([
      [0, 5, 1], [10, -7, 1], [20, 3, 1], [30, 12, 1], [40, 4, 1],
      [60, 8, 2], [70, 20, 2], [80, 1, 2], [90, 6, 2],
    ])
    const out = decimate(table, ['a', 'b'], { min: 0, max: 100, width: 2 })
    expect(out.x).toEqual([0, 40, 60, 90])
    expect(out.ys[0]).toEqual([-7, 12, 20, 1])
    expect(out.ys[1]).toEqual([1, 1, 2, 2])
  })

  it('passes points through one by one where each pixel column holds one', () => {
    const table = tableOf([[0, 1, 1], [1, 2, NaN], [2, 3, 3]])
    expect(decimate(table, ['a', 'b'], { min: 0, max: 3, width: 300 })).toEqual({
      x: [0, 1, 2],
      ys: [[1, 2, 3], [1, null, 3]],
    })
  })

  it('leaves a gap where a series has no value in a column, never a zero', () => {
    const table = tableOf([[0, NaN, 1], [1, NaN, 2], [5, 4, 3], [6, 5, 4]])
    const out = decimate(table, ['a', 'b'], { min: 0, max: 8, width: 2 })
    expect(out.ys[0]).toEqual([null, null, 4, 5])
  })

  it('keeps the nearest row outside the range on each side, and sorts rows that came out of order', () => {
    const table = tableOf([[50, 5, 0], [-20, -2, 0], [5, 0.5, 0], [-10, -1, 0], [120, 12, 0], [3, 0.3, 0], [200, 20, 0]])
    const out = decimate(table, ['a'], { min: 0, max: 100, width: 100 })
    expect(out.x).toEqual([-10, 3, 5, 50, 120])
    expect(out.ys[0]).toEqual([-1, 0.3, 0.5, 5, 12])
  })

  it('reads the rows in the order they came where the ring has wrapped', () => {
    const table = tableOf([[0, 9, 0], [1, 8, 0], [2, 1, 0], [3, 2, 0], [4, 3, 0], [5, 7, 0]], 4)
    expect(decimate(table, ['a'], { min: 0, max: 6, width: 1 })).toEqual({ x: [2, 5], ys: [[1, 7]] })
    expect(columnStats(table, 'a')).toEqual({ last: 7, min: 1, max: 7, count: 4 })
    expect(xExtent(table)).toEqual({ min: 2, max: 5 })
  })

  it('reduces 100,000 rows to at most two points per pixel column with the extremes intact', () => {
    const table = new SeriesTable(100_000)
    table.addColumn('a')
    for (let i = 0; i < 100_000; i++) table.append(i, new Map([['a', Math.sin(i / 50) + (i === 61_234 ? 40 : 0)]]))
    const out = decimate(table, ['a'], { min: 0, max: 100_000, width: 800 })
    expect(out.x.length).toBeLessThanOrEqual(1600)
    expect(Math.max(...out.ys[0])).toBeCloseTo(40 + Math.sin(61_234 / 50))
    expect(Math.min(...out.ys[0])).toBeCloseTo(-1, 3)
  })
})
