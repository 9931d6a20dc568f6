// Whether the log follows its newest entry. Scrolling up by hand stops following (the view
// freezes); scrolling back down to the end, or the lock button, follows again.
import { ref } from 'vue'

const AT_BOTTOM_PX = 2

// logArea: ref of the scrolling element.
export function useFollowing(logArea) {
  const autoScroll = ref(true)
  let lastScrollTop = 0

  function onScroll() {
    const area = logArea.value
    const atBottom = area.scrollHeight - area.clientHeight - area.scrollTop <= AT_BOTTOM_PX
    const movedDown = area.scrollTop > lastScrollTop
    lastScrollTop = area.scrollTop
    if (!atBottom && autoScroll.value) autoScroll.value = false
    else if (atBottom && movedDown && !autoScroll.value) autoScroll.value = true
  }

  const toggleAutoScroll = () => {
    autoScroll.value = !autoScroll.value
  }

  return { autoScroll, onScroll, toggleAutoScroll }
}
