// Long work without holding the page up: the work goes in slices of a few milliseconds, with the
// event loop free between them (the exporter and the chart's fills use it).
const SLICE_MS = 8

// A macrotask that is not clamped like a nested setTimeout.
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

// Calls step(index) for 0..count-1 in slices of about SLICE_MS each, and sliceDone() after each.
export async function inSlices(count, step, { now = () => performance.now(), pause = nextTask, sliceDone = () => {} } = {}) {
  let index = 0
  while (index < count) {
    const until = now() + SLICE_MS
    do {
      step(index++)
    } while (index < count && (index % 64 !== 0 || now() < until))
    sliceDone()
    if (index < count) await pause()
  }
}
