// Where the user left off, in the desktop window: the open tabs (each tab's remembered device and
// whether its settings card was folded, in order, and the one selected) are kept by the program and
// come back at the next start, not connected. Without kept tabs the first tab takes the device
// used last. A tab whose device was deleted meanwhile is dropped: without its device it would only
// be an empty tab the user did not open. In a plain browser nothing is kept.
//
//   await restoreTabs(tabs, desktop)      once, at the start (tabs: tabs/tabList.js)
//   const stop = keepTabsSaved(tabs, desktop)   then saves every change, a little later
import { watch } from 'vue'
import { deviceId } from '../devices/deviceMemory.js'

// Changes closer together than this are saved once (typing a UUID, folding and unfolding).
export const SAVE_DELAY_MS = 300

// What is kept of the open tabs, as the program's tabs.save takes it.
export function openTabsOf(tabs) {
  const selected = Math.max(0, tabs.list.indexOf(tabs.selected.value))
  return {
    tabs: tabs.list.map((tab) => ({ device: tab.rememberedKey.value, folded: tab.settings.settingsCollapsed })),
    selected,
  }
}

// Reopens the kept tabs in place of the page's first, untouched tab; resolves once their forms are
// filled (secrets included). Nothing it cannot read stops the page: it keeps its one tab.
export async function restoreTabs(tabs, desktop, { log = console } = {}) {
  let kept, devices
  try {
    ;[kept, { devices }] = await Promise.all([desktop.tabs.load(), desktop.devices.list()])
    if (!Array.isArray(kept?.tabs) || !Array.isArray(devices)) throw new Error('the reply holds no tabs or devices')
  } catch (error) {
    log.warn(`open tabs: ${error?.message ?? error}`)
    return
  }
  const first = tabs.list[0]
  // The user got there first.
  if (tabs.list.length !== 1 || first.settings.deviceUuid !== '') return
  const byId = new Map(devices.map((device) => [deviceId(device), device]))
  const opened = kept.tabs.flatMap((entry, at) => {
    const device = entry.device && byId.get(deviceId(entry.device))
    return entry.device && !device ? [] : [{ device, folded: entry.folded, selected: at === kept.selected }]
  })
  if (opened.length === 0) {
    if (devices.length > 0) await first.deviceMemory?.choose(devices[0])
    return
  }
  const filled = opened.map((entry, at) => {
    const tab = at === 0 ? first : tabs.open()
    tab.settings.settingsCollapsed = entry.folded
    return entry.device ? tab.deviceMemory?.choose(entry.device) : null
  })
  tabs.select((tabs.list[opened.findIndex((entry) => entry.selected)] ?? first).id)
  await Promise.all(filled)
}

// Saves the open tabs SAVE_DELAY_MS after each change; returns the function that stops it.
export function keepTabsSaved(tabs, desktop, { log = console, delay = SAVE_DELAY_MS } = {}) {
  let timer = null
  const save = (open) => {
    timer = null
    desktop.tabs.save(open).catch((error) => log.warn(`open tabs not saved: ${error?.message ?? error}`))
  }
  const stopWatching = watch(
    () => JSON.stringify(openTabsOf(tabs)),
    (text) => {
      clearTimeout(timer)
      timer = setTimeout(save, delay, JSON.parse(text))
    },
  )
  return () => {
    stopWatching()
    clearTimeout(timer)
  }
}
