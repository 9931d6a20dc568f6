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

// Parts of a drawing added a frame at a time to `count` (a ref) until it reaches total(): more a
// frame while frames keep coming quickly (parts off screen cost little), fewer as soon as one comes
// late, and never more than `most`. start() begins again from count as it is; stop() ends it.
const QUICK_FRAME_MS = 20

export function drawnInFrames(count, total, { most = 64, nextFrame = (callback) => requestAnimationFrame(callback) } = {}) {
  let drawing = 0
  return {
    start() {
      const run = ++drawing
      let perFrame = 1
      let lastFrame
      const drawNext = (time) => {
        if (run !== drawing) return
        if (time !== undefined && lastFrame !== undefined) {
          const quick = time - lastFrame < QUICK_FRAME_MS
          perFrame = quick ? Math.min(perFrame * 2, most) : Math.max(1, Math.floor(perFrame / 2))
        }
        lastFrame = time
        if (count.value < total()) count.value = Math.min(total(), count.value + perFrame)
        if (count.value < total()) nextFrame(drawNext)
      }
      if (count.value < total()) nextFrame(drawNext)
    },
    stop() {
      drawing++
    },
  }
}
