// The chart as a PNG image: uPlot's canvas (plot, axes and lines, at its full pixel size) on a
// white ground, since the canvas itself is transparent, and under it the legend: each series' colour,
// name and unit, and the right axis where a series is on it.

// The legend's type and spacing in CSS pixels; the image is drawn at the canvas's pixel ratio.
const FONT_PX = 12
const ROW_PX = 20
const PAD_PX = 10
const SWATCH_PX = 16
const GAP_PX = 6
const ITEM_GAP_PX = 20

// A legend item's text: "temperature.value（°C）", with "· 右轴" for a series on the right axis.
export function legendText({ name, unit = '', axis = 'left' }) {
  return `${name}${unit ? `（${unit}）` : ''}${axis === 'right' ? ' · 右轴' : ''}`
}

// Places the items ({ name, unit, axis, colour }) left to right in rows no wider than `width`
// pixels, `measure(text)` giving a text's width at `scale` pixels per CSS pixel. Returns the
// legend's height and per item its swatch's and text's place ({ x, y (the row's middle), colour,
// text }).
export function layoutLegend(items, width, measure, scale = 1) {
  const pad = PAD_PX * scale
  const row = ROW_PX * scale
  const placed = []
  let x = pad
  let y = pad + row / 2
  for (const item of items) {
    const text = legendText(item)
    const itemWidth = (SWATCH_PX + GAP_PX) * scale + measure(text)
    if (x > pad && x + itemWidth > width - pad) {
      x = pad
      y += row
    }
    placed.push({ x, y, colour: item.colour, text })
    x += itemWidth + ITEM_GAP_PX * scale
  }
  return { height: items.length === 0 ? 0 : y + row / 2 + pad, placed }
}

// canvas: uPlot's; legend: the items as layoutLegend takes them; scale: the canvas's pixels per CSS
// pixel.
export function chartPng(canvas, legend = [], scale = 1) {
  const image = canvas.ownerDocument.createElement('canvas')
  const context = image.getContext('2d')
  const font = `${FONT_PX * scale}px sans-serif`
  context.font = font
  const { height, placed } = layoutLegend(legend, canvas.width, (text) => context.measureText(text).width, scale)
  image.width = canvas.width
  image.height = canvas.height + Math.ceil(height)
  // Resizing a canvas resets its drawing state.
  context.fillStyle = '#ffffff'
  context.fillRect(0, 0, image.width, image.height)
  context.drawImage(canvas, 0, 0)
  context.font = font
  context.textBaseline = 'middle'
  for (const { x, y, colour, text } of placed) {
    const middle = canvas.height + y
    context.fillStyle = colour
    context.fillRect(x, middle - scale, SWATCH_PX * scale, 3 * scale)
    context.fillStyle = '#303133'
    context.fillText(text, x + (SWATCH_PX + GAP_PX) * scale, middle)
  }
  return new Promise((resolve, reject) => {
    image.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the chart could not be encoded as PNG'))), 'image/png')
  })
}
