// The data window's counter line, refreshed at the page's refresh clock (four times a second): received, rate, size, and when there
// are any, messages not shown, discarded from the recording, reconnections and new messages held
// back while the view is paused. `now` is the time of the last refresh (the badge counts with it);
// `saving` what a capture being written has saved ({ text, failure }), or null without one;
// `heldBack` how many new messages the paused view holds back.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { onRefreshTick } from '../refreshClock.js'
import { counterParts } from './counters.js'

// feed: the device feed; shownCount(): entries in the log; heldBack(): new entries the paused view
// does not show yet (0 while it follows); onScreen: a ref, false while the line's tab is not shown,
// when it is not refreshed (it is once the tab shows again).
export function useCounterLine(feed, { shownCount, heldBack: countHeldBack, onScreen = ref(true) }) {
  const now = ref(Date.now())
  const counterLine = ref([])
  const saving = ref(null)
  const heldBack = ref(0)

  function refresh() {
    now.value = Date.now()
    const { counters, recording, state } = feed
    const parts = counterParts({
      received: counters.received,
      rate: counters.rate(now.value),
      bytes: counters.bytes,
      sent: counters.sent,
      hidden: counters.received + counters.sent - shownCount(),
      dropped: counters.dropped,
      evicted: feed.capture ? 0 : recording.discarded, // a capture keeps what leaves the tail
      reconnects: state.link.reconnects,
    })
    heldBack.value = countHeldBack()
    if (heldBack.value > 0) parts.push(`暂停显示：${heldBack.value} 条新消息`)
    counterLine.value = parts
    const recorder = feed.capture?.recorder
    saving.value = recorder?.session
      ? { text: recorder.failure ? '未保存' : `已保存 ${recorder.saved} 条`, failure: recorder.failure }
      : null
  }

  let stopTicks = () => {}
  onMounted(() => {
    refresh()
    stopTicks = onRefreshTick(() => onScreen.value && refresh())
  })
  watch(onScreen, (shown) => shown && refresh())
  onBeforeUnmount(() => stopTicks())
  return { now, counterLine, saving, heldBack }
}
