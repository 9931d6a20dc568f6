// The chart's PNG: the plot with its legend (names, units, colours, the right axis) under it.
import { describe, expect, it } from 'vitest'
import { chartPng, layoutLegend, legendText } from '../../src/chart/pngExport.js'

const items = [
  { name: 'temperature.value', unit: '°C', colour: '#0072b2', axis: 'left' },
  { name: 'counter', unit: '', colour: '#e69f00', axis: 'right' },
  { name: 'b · humidity', unit: '%', colour: '#009e73', axis: 'left' },
]
const measure = (text) => text.length * 10

describe('the legend of the PNG', () => {
  it('names each series with its unit, and the right axis', () => {
    expect(items.map(legendText)).toEqual(['temperature.value（°C）', 'counter · 右轴', 'b · humidity（%）'])
  })

  it('flows its items in rows as wide as the image, and grows with them', () => {
    const wide = layoutLegend(items, 2000, measure)
    expect(wide.placed.map(({ y }) => y)).toEqual([20, 20, 20])
    const narrow = layoutLegend(items, 400, measure)
    expect(narrow.placed.map(({ x, y }) => [x, y])).toEqual([[10, 20], [10, 40], [172, 40]])
    expect(narrow.height).toBe(wide.height + 20)
    // At twice the pixels, everything is twice as large.
    expect(layoutLegend(items, 4000, (text) => measure(text) * 2, 2).height).toBe(wide.height * 2)
    expect(layoutLegend([], 400, measure).height).toBe(0)
  })
})

// A canvas that records what is drawn on it.
function recordingCanvas(width = 0, height = 0) {
  const drawn = []
  const context = {
    measureText: (text) => ({ width: measure(text) }),
    fillRect: (...args) => drawn.push(['rect', context.fillStyle, ...args]),
    drawImage: (source, x, y) => drawn.push(['image', source, x, y]),
    fillText: (text, x, y) => drawn.push(['text', context.fillStyle, text, x, y]),
  }
  const canvas = {
    width,
    height,
    drawn,
    getContext: () => context,
    toBlob: (done, type) => done({ type }),
  }
  canvas.ownerDocument = { createElement: () => recordingCanvas() }
  return canvas
}

describe('the PNG', () => {
  it('is the plot on white with the legend under it', async () => {
    const plot = recordingCanvas(800, 300)
    let image
    plot.ownerDocument = { createElement: () => (image = recordingCanvas()) }
    const blob = await chartPng(plot, items)
    expect(blob.type).toBe('image/png')
    expect([image.width, image.height]).toEqual([800, 300 + layoutLegend(items, 800, measure).height])
    expect(image.drawn[0]).toEqual(['rect', '#ffffff', 0, 0, image.width, image.height])
    expect(image.drawn[1]).toEqual(['image', plot, 0, 0])
    const texts = image.drawn.filter(([kind]) => kind === 'text')
    expect(texts.map(([, , text]) => text)).toEqual(items.map(legendText))
    expect(texts.every(([, , , , y]) => y > 300)).toBe(true)
    const swatches = image.drawn.filter(([kind, colour]) => kind === 'rect' && colour !== '#ffffff')
    expect(swatches.map(([, colour]) => colour)).toEqual(items.map((item) => item.colour))
  })
})
