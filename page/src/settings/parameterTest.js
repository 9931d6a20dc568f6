// The parameter test: checks the inputs, asks the platform API where the device's
// data is and publishes the outcome to the page state. Free of the DOM so it can be tested alone.
import { nextTick, readonly, ref } from 'vue'
import { planLookup } from './lookup.js'
import { interpretReply, interpretRequestFailure } from './reply.js'

export const TEST_PASSED = '参数测试通过'

// A platform that takes the request and never answers must not keep the user waiting.
export const LOOKUP_TIMEOUT_MS = 15_000
export const LOOKUP_TIMED_OUT = '参数测试失败：请求超时（15 秒）'
const TIMED_OUT_REASON = '平台在 15 秒内没有回复'

// What a superseded test reports: it neither passed nor has a reason of its own to show.
const SUPERSEDED = Object.freeze({ passed: false, reason: '' })

// state: the page state (reactive); http: { get(url, { signal }) } resolving to { data } for a 2xx
// status, and rejecting once `signal` aborts;
// notify: { success(text), error(text) }; log: the developer console; onPass: called with the
// inputs of each test that passed.
// `testParameters()` (the "参数测试" button, which says when the test passed) and
// `testBeforeConnecting()` (the quiet test a connect starts with) resolve to the test's outcome:
//   { passed: true, target: { targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId } }
//   { passed: false, reason }   (reason: why it failed in plain words, shown in the results panel)
// `cancel()` ends the test under way at once, as if it had been superseded, without a toast;
// `running` (a read-only ref) is true while a test waits for the platform.
export function createParameterTester(state, { http, notify, log = console, onPass = () => {}, timeoutMs = LOOKUP_TIMEOUT_MS }) {
  // Bumped by every test and every reset: only the newest test, with unchanged inputs, may apply.
  let generation = 0
  let request = null // the lookup under way: its AbortController
  const running = ref(false)

  async function runLatest(showSuccess) {
    const run = ++generation
    try {
      return await runTest(run, showSuccess)
    } finally {
      // Settle only once the view holds the outcome.
      await nextTick()
    }
  }

  function cancel() {
    generation++
    running.value = false
    request?.abort()
  }

  async function runTest(run, showSuccess) {
    state.validated = false
    state.lookupError = ''
    const plan = planLookup(state)
    if (plan.error) return fail(plan.error, plan.error)
    state.apiAddress = plan.apiAddress
    const platformId = state.targetPlatform
    const inputs = testedInputs(state)

    const outcome = await lookUp(plan.requestUrl, platformId)
    if (run !== generation) return SUPERSEDED // a newer test, an input change or 取消 has superseded it

    if (outcome.diagnostic) log.error(outcome.diagnostic)
    if (outcome.toast) return fail(outcome.toast, outcome.reason)
    Object.assign(state, outcome.values)
    state.validated = true
    if (showSuccess) notify.success(TEST_PASSED)
    onPass(inputs)
    return { passed: true, target: connectionTarget(state) }
  }

  // The platform's reply read, or why there is none; a request still waiting after `timeoutMs` is
  // given up.
  async function lookUp(url, platformId) {
    request?.abort() // an older test's request is superseded
    const controller = (request = new AbortController())
    running.value = true
    let timedOut = false
    const timer = setTimeout(() => {
      timedOut = true
      controller.abort()
    }, timeoutMs)
    try {
      const reply = await http.get(url, { signal: controller.signal })
      return interpretReply(platformId, reply.data)
    } catch (error) {
      if (timedOut) return { toast: LOOKUP_TIMED_OUT, reason: TIMED_OUT_REASON, diagnostic: 'Lookup request timed out' }
      return interpretRequestFailure(error)
    } finally {
      clearTimeout(timer)
      if (request === controller) {
        request = null
        running.value = false
      }
    }
  }

  function fail(toastText, reason) {
    notify.error(toastText)
    state.lookupError = reason
    return { passed: false, reason }
  }

  return {
    testParameters: () => runLatest(true),
    testBeforeConnecting: () => runLatest(false),
    // Called whenever a watched input changes, so that a reply still on its way is dropped.
    invalidate: () => generation++,
    cancel,
    running: readonly(running),
  }
}

function testedInputs({ targetPlatform, targetAddress, appId, appSecret, userToken, deviceUuid }) {
  return { targetPlatform, targetAddress, appId, appSecret, userToken, deviceUuid }
}

function connectionTarget({ targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId }) {
  return { targetPlatform, deviceUuid, websocketAddress, stompTopic, stompToken, stompClientId }
}
