// What the page and each of its device tabs hand down to the components inside them, with
// provide/inject rather than properties passed through every level. The keys live here, below every
// feature folder, so that a component of any folder can ask for them.
//
// A device tab (tabs/deviceTab.js): { id, settings (settings/settingsState.js), tester (the parameter
// test), deviceMemory (null outside the desktop program), captures (null outside it), feed
// (feed/useDeviceFeed.js), savedCommands (devices/savedCommands.js; null outside the desktop
// program), rememberedKey (computed: the key of the device the settings name when it is remembered,
// else null), locked (computed: the settings wait for the link), chart (the chart of its feed) }; in
// the page's tab list also view: { unread, shown (its data window is on screen), selected }.
// The page chart: the one chart panel's data, whichever tab a series comes from; null where a
// component is shown without the page (the chart panel and the "绘图" toggles then do not show).
// The plot source: where the values of the messages shown come from for "绘图", { id, feed, chart
// (chart/feedChart.js) }: the device tab, or a replay shown in its data window.
import { inject, provide } from 'vue'

export const DEVICE_TAB = Symbol('device tab')
export const PAGE_CHART = Symbol('page chart')
export const PLOT_SOURCE = Symbol('plot source')

export const provideDeviceTab = (tab) => provide(DEVICE_TAB, tab)
export const providePageChart = (chart) => provide(PAGE_CHART, chart)
export const providePlotSource = (source) => provide(PLOT_SOURCE, source)

export function useDeviceTab() {
  const tab = inject(DEVICE_TAB, null)
  if (!tab) throw new Error('useDeviceTab() is for components inside a device tab')
  return tab
}

// The device tab around a component that may also be shown alone (in a unit test), or null.
export const findDeviceTab = () => inject(DEVICE_TAB, null)

export const usePageChart = () => inject(PAGE_CHART, null)

export const usePlotSource = () => inject(PLOT_SOURCE, null) ?? useDeviceTab()
