// The parameter test (`preprocess`): checks the inputs, asks the platform API where the device's
// data is and publishes the outcome to the page state. Free of the DOM so it can be tested alone.
import { nextTick, ref } from 'vue'
import { planLookup } from './lookup.js'
import { interpretReply, interpretRequestFailure } from './reply.js'

export const TEST_PASSED = '参数测试通过'

// state: the page state (reactive); http: { get(url) } resolving to { data } for a 2xx status;
// notify: { success(text), error(text) }; log: the developer console.
export function createParameterTester(state, { http, notify, log = console }) {
  // Bumped by every test and every reset: only the newest test, with unchanged inputs, may apply.
  let generation = 0
  const connectTestsRunning = ref(0)

  async function preprocess(showSuccess) {
    const run = ++generation
    if (!showSuccess) connectTestsRunning.value++
    try {
      await runTest(run, showSuccess)
    } finally {
      if (!showSuccess) connectTestsRunning.value--
      // Settle only once the view, and so the data window's properties, hold the outcome.
      await nextTick()
    }
  }

  async function runTest(run, showSuccess) {
    state.validated = false
    const plan = planLookup(state)
    if (plan.error) {
      notify.error(plan.error)
      return
    }
    state.apiAddress = plan.apiAddress
    const platformId = state.targetPlatform

    let outcome
    try {
      const reply = await http.get(plan.requestUrl)
      outcome = interpretReply(platformId, reply.data)
    } catch (error) {
      outcome = interpretRequestFailure(error)
    }
    if (run !== generation) return // stale: a newer test or an input change has superseded it

    if (outcome.diagnostic) log.error(outcome.diagnostic)
    if (outcome.toast) {
      notify.error(outcome.toast)
      return
    }
    Object.assign(state, outcome.values)
    state.validated = true
    if (showSuccess) notify.success(TEST_PASSED)
  }

  return {
    preprocess,
    // Called whenever a watched input changes, so that a reply still on its way is dropped.
    invalidate: () => generation++,
    connectTestsRunning,
  }
}
