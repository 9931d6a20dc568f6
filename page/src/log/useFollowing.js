// Whether the log follows its newest entry. Only the user's own scrolling (wheel, touch, a drag of
// the scroll bar, keys) stops following: a change of the log's size (a card folding above it, the
// inspector opening) moves its scroll offset too, and a scroll event comes a frame after the
// offset was set, when a transition may have moved the end again. Such a scroll while following
// goes back to the end. Scrolling back down to the end from further up, the lock button, or
// follow() follows again.
import { ref } from 'vue'

const AT_BOTTOM_PX = 2
// A scroll this soon after the user's wheel, touch or key is theirs: smooth scrolling runs on.
export const USER_SCROLL_MS = 600
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' '])

// logArea: ref of the scrolling element; now(): a clock in milliseconds (a test passes its own).
export function useFollowing(logArea, { now = () => performance.now() } = {}) {
  const autoScroll = ref(true)
  let lastScrollTop = 0
  let lastFromEnd = 0 // how far above the end the view was at the last scroll
  let userUntil = -Infinity
  let dragging = false

  const scrolledByUser = () => dragging || now() < userUntil
  const userScrolls = () => {
    userUntil = now() + USER_SCROLL_MS
  }

  function onScroll() {
    const area = logArea.value
    const fromEnd = area.scrollHeight - area.clientHeight - area.scrollTop
    const atBottom = fromEnd <= AT_BOTTOM_PX
    // Back at the end from further up. Entries filled in above a paused view at its end move its
    // offset down too, but it never left the end.
    const cameBack = area.scrollTop > lastScrollTop && lastFromEnd > AT_BOTTOM_PX
    if (!atBottom && autoScroll.value && !scrolledByUser()) area.scrollTop = area.scrollHeight
    else if (!atBottom && autoScroll.value) autoScroll.value = false
    else if (atBottom && cameBack && !autoScroll.value) autoScroll.value = true
    lastScrollTop = area.scrollTop
    lastFromEnd = area.scrollHeight - area.clientHeight - area.scrollTop
  }

  // The log's element listens with these (wheel, touchmove, keydown, pointerdown).
  const userInput = {
    onWheel: userScrolls,
    onTouchmove: userScrolls,
    onKeydown: (event) => {
      if (SCROLL_KEYS.has(event.key)) userScrolls()
    },
    // Pressed on the log, perhaps on its scroll bar: scrolls until the button is let go, wherever.
    onPointerdown: (event) => {
      dragging = true
      const released = new AbortController()
      const release = () => {
        dragging = false
        userScrolls()
        released.abort()
      }
      const target = event.view ?? globalThis
      target.addEventListener('pointerup', release, { signal: released.signal })
      target.addEventListener('pointercancel', release, { signal: released.signal })
    },
  }

  const follow = () => {
    autoScroll.value = true
  }
  const toggleAutoScroll = () => {
    autoScroll.value = !autoScroll.value
  }

  return { autoScroll, onScroll, userInput, follow, toggleAutoScroll }
}
