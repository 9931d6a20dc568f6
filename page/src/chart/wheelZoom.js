// A uPlot plugin: the mouse wheel zooms the x axis around the pointer (up in, down out).
export function wheelZoom({ factor = 0.8 } = {}) {
  return {
    hooks: {
      ready(plot) {
        plot.over.addEventListener('wheel', (event) => {
          event.preventDefault()
          const { min, max } = plot.scales.x
          if (min == null || max == null) return
          const at = plot.posToVal(event.offsetX, 'x')
          const scale = event.deltaY < 0 ? factor : 1 / factor
          plot.setScale('x', { min: at - (at - min) * scale, max: at + (max - at) * scale })
        }, { passive: false })
      },
    },
  }
}
