// The settings of one device tab, and the rules that keep them consistent as the user edits them.
// The connection itself, with its state, lives in the device feed (feed/useDeviceFeed.js).
import { reactive, watch } from 'vue'
import { DEFAULT_PLATFORM, PLATFORMS } from './platforms.js'

// What the parameter test fills in; emptied again by every change of a watched input.
// `lookupError` is why the last test failed, in plain words ('' after a passed test).
const NO_LOOKUP_RESULTS = Object.freeze({
  apiAddress: '',
  websocketAddress: '',
  stompTopic: '',
  stompToken: '',
  stompClientId: '',
  validated: false,
  lookupError: '',
})

export function createSettingsState(defaultOrvessaAddress) {
  return reactive({
    targetPlatform: DEFAULT_PLATFORM,
    targetAddress: defaultOrvessaAddress,
    appId: '',
    appSecret: '',
    userToken: '',
    deviceUuid: '',
    ...NO_LOOKUP_RESULTS,
    settingsCollapsed: false,
    savedKelmiraAddress: '',
  })
}

const WATCHED_INPUTS = ['appId', 'appSecret', 'userToken', 'deviceUuid', 'targetPlatform']

function clearLookupResults(state) {
  Object.assign(state, NO_LOOKUP_RESULTS)
}

// Synchronous watchers, so that no result outlives the keystroke that made it stale.
// onReset runs after every reset (the parameter test uses it to drop replies still on their way).
export function applySettingsRules(state, { defaultOrvessaAddress, onReset = () => {} }) {
  watch(
    () => state.targetPlatform,
    (platform) => {
      // A platform whose address is not typed takes this build's; the typed one comes back later.
      if (!PLATFORMS[platform].typesAddress) {
        state.savedKelmiraAddress = state.targetAddress
        state.targetAddress = defaultOrvessaAddress
      } else {
        state.targetAddress = state.savedKelmiraAddress
      }
    },
    { flush: 'sync' },
  )
  watch(
    WATCHED_INPUTS.map((field) => () => state[field]),
    () => {
      clearLookupResults(state)
      onReset()
    },
    { flush: 'sync' },
  )
}
