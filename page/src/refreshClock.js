// The page's clock for what it redraws on a timer rather than as things happen: the counter lines
// and the tabs' unread counts. One timer for all of them, so that whatever they change changes in
// one task and the browser lays out and paints it in one frame, not in a frame per timer.
export const REFRESH_INTERVAL_MS = 250

const refreshers = new Set()
let timer = null

function tick() {
  for (const refresh of refreshers) refresh()
}

// Calls `refresh` at every tick of the clock, from the next on; returns the function that stops it.
// The clock runs while anything listens to it.
export function onRefreshTick(refresh) {
  refreshers.add(refresh)
  timer ??= setInterval(tick, REFRESH_INTERVAL_MS)
  return () => {
    refreshers.delete(refresh)
    if (refreshers.size > 0) return
    clearInterval(timer)
    timer = null
  }
}
