// One device tab: its settings, its remembered devices, its parameter test, and its feed with the
// chart of its numbers and, in the desktop program, the capture it saves to. What a tab makes lives
// in the tab's own effect scope, so that closing the tab stops its watchers with it.
import { computed, effectScope, markRaw } from 'vue'
import { createLiveCapture } from '../captures/liveCapture.js'
import { useFeedChart } from '../chart/feedChart.js'
import { defaultOrvessaAddress } from '../config.js'
import { createDeviceMemory, deviceKeyOf } from '../devices/deviceMemory.js'
import { createSavedCommands } from '../devices/savedCommands.js'
import { isLinkActive } from '../feed/linkState.js'
import { useDeviceFeed } from '../feed/useDeviceFeed.js'
import { createParameterTester } from '../settings/parameterTest.js'
import { applySettingsRules, createSettingsState } from '../settings/settingsState.js'
import { toast } from '../toast.js'
import { captureDetails } from './captureDetails.js'

let tabsMade = 0

// http: { get(url) } (axios); desktop: findDesktop() (desktop/desktop.js), or null where the page
// runs without the desktop program (no remembered devices and no captures then).
export function createDeviceTab({ http, desktop }) {
  const deviceBridge = desktop?.devices ?? null
  const scope = effectScope(true)
  const tab = scope.run(() => {
    const settings = createSettingsState(defaultOrvessaAddress)
    const deviceMemory = deviceBridge ? createDeviceMemory(settings, { bridge: deviceBridge, notify: toast }) : null
    const tester = createParameterTester(settings, {
      http,
      notify: toast,
      onPass: (inputs) => deviceMemory?.remember(inputs),
    })
    deviceMemory?.refresh()
    applySettingsRules(settings, { defaultOrvessaAddress, onReset: tester.invalidate })
    // The device the settings name when it is remembered (while the link holds the settings, the
    // one connected to): its key, else null.
    const rememberedKey = computed(() => {
      const key = deviceKeyOf(settings)
      return deviceMemory?.find(key) ? key : null
    })
    // A connect runs the parameter test without its success toast and connects with what it found.
    // The desktop program keeps every connection in a capture; a plain browser only in memory.
    const feed = useDeviceFeed({
      runParameterTest: tester.testBeforeConnecting,
      capture: desktop?.captures ? createLiveCapture(desktop.captures) : null,
      captureDetails: (target) => captureDetails(settings, target, deviceMemory?.find(deviceKeyOf(settings))?.name),
    })
    return {
      id: ++tabsMade,
      settings,
      deviceMemory,
      // The program's captures (the list and replays of them), or null in a plain browser.
      captures: desktop?.captures ?? null,
      tester,
      feed,
      // A remembered device's saved commands and sent messages, for the send panel; null in a
      // plain browser.
      savedCommands: deviceBridge ? createSavedCommands({ bridge: deviceBridge, notify: toast }) : null,
      rememberedKey,
      // Connected, or a link connecting or retrying: the settings wait and 断开 ends the link.
      locked: computed(() => feed.state.isConnected || isLinkActive(feed.state.link)),
      // The numbers of the feed's messages that the user plots ("绘图" in the inspector).
      chart: useFeedChart(feed),
    }
  })
  return markRaw({ ...tab, dispose: () => scope.stop() })
}
