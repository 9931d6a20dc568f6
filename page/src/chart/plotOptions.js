// uPlot options for the chosen series: time on x (ms, local time), the left y axis and, when some
// series is on it, the right one; the legend is the panel's own, so uPlot's is off.
import dayjs from 'dayjs'

// Tick labels in local time: hours to seconds within a day, month and day beyond.
function timeTicks(plot, splits, axisIndex, space, increment) {
  const format = increment >= 86_400_000 ? 'MM-DD' : increment >= 60_000 ? 'HH:mm' : 'HH:mm:ss'
  return splits.map((x) => dayjs(x).format(format))
}

const axisStyle = { stroke: '#606266', grid: { stroke: '#ebeef5', width: 1 }, ticks: { stroke: '#dcdfe6', width: 1 } }

// A y axis as wide as its longest tick label (uPlot's fixed 50 px cuts long numbers off on the
// right). uPlot calls it again while the layout settles; from the third round it keeps its size.
export function yAxisSize(plot, values, axisIndex, cycle) {
  const axis = plot.axes[axisIndex]
  if (cycle > 1) return axis._size
  const longest = (values ?? []).reduce((found, value) => (String(value).length > found.length ? String(value) : found), '')
  let size = axis.ticks.size + axis.gap
  if (longest) {
    plot.ctx.font = axis.font[0]
    size += plot.ctx.measureText(longest).width / (globalThis.devicePixelRatio || 1)
  }
  return Math.ceil(size)
}

export function plotOptions(series, { width, height, plugins = [], hooks = {} }) {
  const hasRight = series.some((entry) => entry.axis === 'right')
  return {
    width,
    height,
    ms: 1,
    legend: { show: false },
    cursor: { drag: { x: true, y: false }, bind: { dblclick: () => null } },
    scales: { x: { time: true, auto: false }, y: { auto: true }, y2: { auto: true } },
    series: [
      { value: (plot, x) => (x == null ? '' : dayjs(x).format('HH:mm:ss.SSS')) },
      ...series.map((entry) => ({
        label: entry.key,
        stroke: entry.colour,
        width: 2,
        scale: entry.axis === 'right' ? 'y2' : 'y',
        spanGaps: false,
        points: { size: 4 },
      })),
    ],
    axes: [
      { ...axisStyle, values: timeTicks },
      { ...axisStyle, scale: 'y', size: yAxisSize },
      ...(hasRight ? [{ ...axisStyle, scale: 'y2', side: 1, grid: { show: false }, size: yAxisSize }] : []),
    ],
    plugins,
    hooks,
  }
}
