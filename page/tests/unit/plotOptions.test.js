// The y axes' width: enough for the longest tick label, so that the right axis cuts none off.
import { describe, expect, it } from 'vitest'
import { yAxisSize } from '../../src/chart/plotOptions.js'

// A plot whose canvas measures 7 px per character, at a device pixel ratio of 1.
function fakePlot() {
  const axis = { ticks: { size: 10 }, gap: 5, font: ['12px sans-serif', 12], _size: 77 }
  return { axes: [{}, axis, axis], ctx: { font: '', measureText: (text) => ({ width: 7 * text.length }) } }
}

describe('y axis size', () => {
  it.each([
    ['short labels', ['0', '5', '10'], 10 + 5 + 14],
    ['a long number', ['0', '250000', '1000000.5'], 10 + 5 + 63],
    ['no labels yet', null, 15],
  ])('fits %s', (_, values, size) => {
    expect(yAxisSize(fakePlot(), values, 2, 0)).toBe(size)
  })

  it('keeps its size once the layout has gone round twice', () => {
    expect(yAxisSize(fakePlot(), ['1000000.5'], 2, 2)).toBe(77)
  })

})
