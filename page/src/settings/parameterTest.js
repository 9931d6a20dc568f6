// The parameter test (`preprocess`): checks the inputs, asks the platform API where the device's
// data is and publishes the outcome to the page state. Free of the DOM so it can be tested alone.
import { nextTick } from 'vue'
import { planLookup } from './lookup.js'
import { interpretReply, interpretRequestFailure } from './reply.js'

export const TEST_PASSED = '参数测试通过'

// What a superseded test reports: it neither passed nor has a reason of its own to show.
const SUPERSEDED = Object.freeze({ passed: false, reason: '' })

// state: the page state (reactive); http: { get(url) } resolving to { data } for a 2xx status;
// notify: { success(text), error(text) }; log: the developer console; onPass: called with the
// inputs of each test that passed.
// `preprocess(showSuccess)` resolves to the test's outcome:
//   { passed: true, target: { targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId } }
//   { passed: false, reason }   (reason: why it failed in plain words, shown in the results panel)
export function createParameterTester(state, { http, notify, log = console, onPass = () => {} }) {
  // Bumped by every test and every reset: only the newest test, with unchanged inputs, may apply.
  let generation = 0

  async function preprocess(showSuccess) {
    const run = ++generation
    try {
      return await runTest(run, showSuccess)
    } finally {
      // Settle only once the view holds the outcome.
      await nextTick()
    }
  }

  async function runTest(run, showSuccess) {
    state.validated = false
    state.lookupError = ''
    const plan = planLookup(state)
    if (plan.error) return fail(plan.error, plan.error)
    state.apiAddress = plan.apiAddress
    const platformId = state.targetPlatform
    const inputs = testedInputs(state)

    let outcome
    try {
      const reply = await http.get(plan.requestUrl)
      outcome = interpretReply(platformId, reply.data)
    } catch (error) {
      outcome = interpretRequestFailure(error)
    }
    if (run !== generation) return SUPERSEDED // a newer test or an input change has superseded it

    if (outcome.diagnostic) log.error(outcome.diagnostic)
    if (outcome.toast) return fail(outcome.toast, outcome.reason)
    Object.assign(state, outcome.values)
    state.validated = true
    if (showSuccess) notify.success(TEST_PASSED)
    onPass(inputs)
    return { passed: true, target: connectionTarget(state) }
  }

  function fail(toastText, reason) {
    notify.error(toastText)
    state.lookupError = reason
    return { passed: false, reason }
  }

  return {
    preprocess,
    // Called whenever a watched input changes, so that a reply still on its way is dropped.
    invalidate: () => generation++,
  }
}

function testedInputs({ targetPlatform, targetAddress, appId, appSecret, userToken, deviceUuid }) {
  return { targetPlatform, targetAddress, appId, appSecret, userToken, deviceUuid }
}

function connectionTarget({ targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId }) {
  return { targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId }
}
