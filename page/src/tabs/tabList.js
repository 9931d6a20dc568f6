// The page's device tabs: which are open and in what order, the one selected, each tab's label and
// its unread count (messages that arrived while another tab was selected). At most MAX_TABS; there
// is always at least one.
//
//   const tabs = createTabList({ makeTab, notify, confirm })
//   tabs.list (reactive array of tabs), tabs.selected (computed tab)
//   tabs.add() / tabs.select(id) / tabs.step(+1 | -1) / await tabs.close(id)
import { computed, reactive, shallowReactive } from 'vue'
import { deviceId, deviceKeyOf } from '../devices/deviceMemory.js'
import { REFRESH_INTERVAL_MS, onRefreshTick } from '../refreshClock.js'

export const MAX_TABS = 8
export const TABS_FULL = `最多同时打开 ${MAX_TABS} 个设备`
export const NEW_DEVICE = '新设备'
export const CLOSE_CONNECTED = '关闭设备页将断开连接'
const UUID_SHOWN = 8
// The unread counts change on the labels at the ticks of the page's refresh clock, with the counter
// line, and all together: a label redrawn for every batch would cost the page a layout and a paint
// of the tab bar per batch of every tab in the background, and one refresh per tab as many again;
// a clock of their own, a frame to draw of its own four times a second.
export const UNREAD_REFRESH_MS = REFRESH_INTERVAL_MS

// The label of a tab: the remembered device's name, else the start of the UUID, else 新设备.
export function tabLabel(tab) {
  const { settings } = tab
  const devices = tab.deviceMemory?.devices.value ?? []
  if (settings.deviceUuid && devices.length > 0) {
    const id = deviceId(deviceKeyOf(settings))
    const remembered = devices.find((device) => deviceId(device) === id)
    if (remembered) return remembered.name
  }
  return settings.deviceUuid ? settings.deviceUuid.slice(0, UUID_SHOWN) : NEW_DEVICE
}

// Counts the messages each tab receives while not shown; the labels hear the counts at the next
// refresh, all in one.
function unreadCounts() {
  const counts = new Map() // tab -> its count, for tabs whose label has not shown it yet
  let stopTicks = null
  const show = () => {
    stopTicks()
    stopTicks = null
    for (const [tab, count] of counts) tab.view.unread = count
    counts.clear()
  }
  return {
    add(tab) {
      counts.set(tab, (counts.get(tab) ?? tab.view.unread) + 1)
      stopTicks ??= onRefreshTick(show)
    },
    reset(tab) {
      counts.delete(tab)
      tab.view.unread = 0
    },
  }
}

// makeTab(): a new tab (tabs/deviceTab.js); notify: { info(text) }; confirm(text): resolves to
// whether the user agreed.
export function createTabList({ makeTab, notify, confirm }) {
  const list = shallowReactive([])
  const selection = reactive({ id: null })
  const selected = computed(() => list.find((tab) => tab.id === selection.id) ?? null)
  const unread = unreadCounts()

  function open() {
    const tab = makeTab()
    // shown: its data window is on screen; selected: the tab chosen in the bar (the page sets both)
    tab.view = reactive({ unread: 0, shown: true, selected: true })
    const stopListening = tab.feed.listen((event) => {
      if (event === 'message' && !tab.view.shown) unread.add(tab)
    })
    tab.stopCounting = () => {
      stopListening()
      unread.reset(tab)
    }
    list.push(tab)
    select(tab.id)
    return tab
  }

  // A new, empty tab, selected; none beyond MAX_TABS.
  function add() {
    if (list.length >= MAX_TABS) {
      notify.info(TABS_FULL)
      return null
    }
    return open()
  }

  function select(id) {
    const tab = list.find((candidate) => candidate.id === id)
    if (!tab) return
    selection.id = id
    unread.reset(tab)
  }

  // The next (+1) or previous (-1) tab, round the end.
  function step(direction) {
    const at = list.findIndex((tab) => tab.id === selection.id)
    select(list[(at + direction + list.length) % list.length].id)
  }

  // Closes the tab, after the user agreed where it is connected: it disconnects (DISCONNECT with
  // its receipt) and goes. The last tab gives way to a new, empty one. Resolves to whether it closed.
  async function close(id) {
    const tab = list.find((candidate) => candidate.id === id)
    if (!tab) return false
    if (tab.feed.state.isConnected && !(await confirm(CLOSE_CONNECTED))) return false
    const at = list.indexOf(tab)
    if (at === -1) return false // closed meanwhile
    list.splice(at, 1)
    tab.stopCounting()
    tab.feed.shutDown()
    tab.dispose()
    if (list.length === 0) open()
    else if (selection.id === id) select(list[Math.min(at, list.length - 1)].id)
    return true
  }

  function closeAll() {
    for (const tab of list.splice(0)) {
      tab.stopCounting()
      tab.feed.shutDown()
      tab.dispose()
    }
  }

  return { list, selected, add, select, step, close, closeAll, open }
}
