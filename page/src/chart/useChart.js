// The chart of a device's feed: owns the ChartModel, keeps it in step with the recording, and gives
// views what they react to (the plotted series, the x source) while the model itself stays plain,
// since its typed arrays change with every message.
import { markRaw, shallowRef } from 'vue'
import { ChartModel, maxSeries } from './chartModel.js'

// recordedMessages(): the recording's messages, oldest first, as { arrivedAt, body }.
export function useChart({ recordedMessages = () => [], notifyFull = () => {} } = {}) {
  const listeners = new Set()
  const model = markRaw(new ChartModel({ onChange: () => listeners.forEach((listener) => listener()) }))
  const series = shallowRef([])
  const timeField = shallowRef(null)

  const refresh = () => {
    series.value = model.series.map((entry) => ({ ...entry }))
  }

  function isPlotted(key) {
    return series.value.some((entry) => entry.key === key)
  }

  // Plots the path ({ key, segments }) or stops plotting it.
  function toggle(path) {
    if (isPlotted(path.key)) return remove(path.key)
    if (model.full) return notifyFull(maxSeries)
    model.addSeries(path, recordedMessages())
    refresh()
  }

  function remove(key) {
    model.removeSeries(key)
    refresh()
  }

  function moveTo(key, axis) {
    model.moveSeries(key, axis)
    refresh()
  }

  // field: { key, segments } of a time field, or null for the arrival time.
  function useTimeField(field) {
    model.setTimeField(field, recordedMessages())
    timeField.value = field
  }

  return {
    model,
    series,
    timeField,
    isPlotted,
    toggle,
    remove,
    moveTo,
    useTimeField,
    // The axis a series was given once it had values.
    assignAxes(stats) {
      const before = model.series.map((entry) => entry.axis).join()
      model.assignAxes(stats)
      if (model.series.map((entry) => entry.axis).join() !== before) refresh()
    },
    // From the feed: a message recorded, the oldest `count` dropped, a new recording.
    ingest: (message) => model.ingest(message),
    discardOldest: (count) => model.discardOldest(count),
    clear: () => model.clear(),
    onChange(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}
