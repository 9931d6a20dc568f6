// The chart as a PNG image: uPlot's canvas (plot, axes and lines, at its full pixel size) on a
// white ground, since the canvas itself is transparent.
export function chartPng(canvas) {
  const image = canvas.ownerDocument.createElement('canvas')
  image.width = canvas.width
  image.height = canvas.height
  const context = image.getContext('2d')
  context.fillStyle = '#ffffff'
  context.fillRect(0, 0, image.width, image.height)
  context.drawImage(canvas, 0, 0)
  return new Promise((resolve, reject) => {
    image.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the chart could not be encoded as PNG'))), 'image/png')
  })
}
