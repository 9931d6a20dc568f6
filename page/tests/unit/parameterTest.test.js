import { describe, expect, it, vi } from 'vitest'
import { applySettingsRules, createSettingsState } from '../../src/settings/settingsState.js'
import { LOOKUP_TIMED_OUT, createParameterTester } from '../../src/settings/parameterTest.js'

const ORVESSA = 'https://api.orvessa.test'
const CONNECTION = { websocketAddress: '', stompTopic: '', stompToken: '', stompClientId: '' }

// A page state with its rules, a tester whose HTTP client answers from `reply` and records what
// it was asked, and the toasts and console lines the test produced.
function harness(inputs = {}, reply = { body: {} }) {
  const state = createSettingsState(ORVESSA)
  const requests = []
  const toasts = []
  const log = { error: vi.fn() }
  const http = {
    get: vi.fn(async (url) => {
      requests.push(url)
      if (reply.pending) return reply.pending.shift().promise
      if (reply.error) throw reply.error
      return { data: reply.body }
    }),
  }
  const notify = {
    success: (text) => toasts.push(['success', text]),
    error: (text) => toasts.push(['error', text]),
  }
  const tester = createParameterTester(state, { http, notify, log })
  applySettingsRules(state, { defaultOrvessaAddress: ORVESSA, onReset: tester.invalidate })
  Object.assign(state, inputs)
  return { state, requests, toasts, log, http, tester }
}

const orvessaInputs = { appId: 'app 1', appSecret: 's3c[r]et', deviceUuid: 'dev-1' }
const kelmiraInputs = {
  targetPlatform: 'kelmira',
  targetAddress: 'http://127.0.0.1:9/k?site=1#top',
  userToken: 'tok en',
  deviceUuid: '   ',
}
const orvessaData = { websocket: 'ws://127.0.0.1:9/ws', topic: '/topic/dev-1', clientid: 'cid', token: 'stk' }
const httpError = (message) => Object.assign(new Error(message), { isAxiosError: true })

describe('the parameter test', () => {
  it.each([
    {
      name: 'Orvessa test passes and stores all four values',
      inputs: orvessaInputs,
      reply: { body: { code: 200, data: orvessaData } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['success', '参数测试通过'],
      after: {
        validated: true,
        apiAddress: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=******&uuid=dev-1`,
        websocketAddress: 'ws://127.0.0.1:9/ws',
        stompTopic: '/topic/dev-1',
        stompClientId: 'cid',
        stompToken: 'stk',
      },
    },
    {
      name: 'a connect test passes silently',
      inputs: orvessaInputs,
      showSuccess: false,
      reply: { body: { code: 200, data: orvessaData } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: null,
      after: { validated: true, stompToken: 'stk' },
    },
    {
      name: 'Kelmira ignores the STOMP credentials of the reply',
      inputs: kelmiraInputs,
      reply: { body: { code: 200, data: orvessaData, extra: true } },
      request: 'http://127.0.0.1:9/k/api/kelmira/websocket?site=1&token=tok+en&uuid=+++',
      toast: ['success', '参数测试通过'],
      after: {
        validated: true,
        apiAddress: 'http://127.0.0.1:9/k/api/kelmira/websocket?token=******&uuid=+++#top',
        websocketAddress: 'ws://127.0.0.1:9/ws',
        stompTopic: '/topic/dev-1',
        stompToken: '',
        stompClientId: '',
      },
    },
    {
      name: 'Orvessa reply without client id or token',
      inputs: orvessaInputs,
      reply: { body: { code: 200, data: { websocket: 'ws://b', topic: 't' } } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['success', '参数测试通过'],
      after: { validated: true, websocketAddress: 'ws://b', stompTopic: 't', stompClientId: '', stompToken: '' },
    },
    {
      name: 'missing input: no request, nothing else changes',
      inputs: { ...kelmiraInputs, userToken: '' },
      request: null,
      toast: ['error', '请输入Token'],
      after: { validated: false, apiAddress: '', ...CONNECTION },
    },
    {
      name: 'malformed address',
      inputs: { ...kelmiraInputs, targetAddress: '127.0.0.1:9' },
      request: null,
      toast: ['error', '请检查目标地址格式'],
      after: { validated: false, apiAddress: '' },
    },
    {
      name: 'code as text is an API error',
      inputs: orvessaInputs,
      reply: { body: { code: '200', message: '签名错误', data: orvessaData } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['error', '服务器返回错误：签名错误'],
      after: { validated: false, apiAddress: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=******&uuid=dev-1`, ...CONNECTION },
    },
    {
      name: 'API error without a message shows its code',
      inputs: orvessaInputs,
      reply: { body: { code: 401 } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['error', '服务器返回错误：401'],
      after: { validated: false, ...CONNECTION },
    },
    {
      name: 'code 200 without data',
      inputs: orvessaInputs,
      reply: { body: { code: 200, message: 'ok' } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['error', '请求失败，请检查参数'],
      console: true,
      after: { validated: false, ...CONNECTION },
    },
    {
      name: 'code 200 whose data lacks the topic',
      inputs: orvessaInputs,
      reply: { body: { code: 200, data: { websocket: 'ws://b', topic: 7 } } },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['error', '请求失败，请检查参数'],
      console: true,
      after: { validated: false, ...CONNECTION },
    },
    {
      name: 'a body that is not JSON',
      inputs: orvessaInputs,
      reply: { body: '<html>gateway</html>' },
      request: `${ORVESSA}/device/websocket?app_id=app+1&app_secret=s3c[r]et&uuid=dev-1`,
      toast: ['error', '请求失败，请检查参数'],
      console: true,
      after: { validated: false, ...CONNECTION },
    },
    {
      name: 'HTTP status outside 2xx',
      inputs: kelmiraInputs,
      reply: { error: httpError('Request failed with status code 404') },
      request: 'http://127.0.0.1:9/k/api/kelmira/websocket?site=1&token=tok+en&uuid=+++',
      toast: ['error', '请求失败，请检查参数'],
      console: true,
      after: { validated: false, apiAddress: 'http://127.0.0.1:9/k/api/kelmira/websocket?token=******&uuid=+++#top' },
    },
  ])('$name', async ({ inputs, showSuccess = true, reply, request, toast, console: logged = false, after }) => {
    const { state, requests, toasts, log, tester } = harness(inputs, reply)
    await (showSuccess ? tester.testParameters() : tester.testBeforeConnecting())
    expect(requests).toEqual(request ? [request] : [])
    expect(toasts).toEqual(toast ? [toast] : [])
    expect(log.error).toHaveBeenCalledTimes(logged ? 1 : 0)
    expect(state).toMatchObject(after)
  })

  it('keeps the values of an earlier passed test when a later one fails', async () => {
    const reply = { body: { code: 200, data: orvessaData } }
    const { state, toasts, tester } = harness(orvessaInputs, reply)
    await tester.testParameters()
    reply.error = httpError('Network Error')
    await tester.testParameters()
    expect(toasts.at(-1)).toEqual(['error', '请求失败，请检查参数'])
    expect(state).toMatchObject({ validated: false, websocketAddress: 'ws://127.0.0.1:9/ws', stompToken: 'stk' })
  })

  it('writes a console line that carries neither the address nor the inputs', async () => {
    const secret = 'sekrit-value'
    const { log, tester } = harness(
      { ...orvessaInputs, appSecret: secret },
      { error: httpError('Network Error') },
    )
    await tester.testParameters()
    const line = log.error.mock.calls[0].join(' ')
    expect(line).toContain('Network Error')
    for (const leaked of [secret, 'app 1', 'dev-1', ORVESSA, 'api.orvessa']) expect(line).not.toContain(leaked)
  })
})

// Replies that the test releases one by one, to overlap parameter tests.
function pendingReplies(count) {
  return Array.from({ length: count }, () => {
    const entry = {}
    entry.promise = new Promise((resolve) => {
      entry.answer = (body) => resolve({ data: body })
    })
    return entry
  })
}

const passed = (topic) => ({ code: 200, data: { ...orvessaData, topic } })

describe('replies that arrive late', () => {
  it('applies only the newest of overlapping tests', async () => {
    const pending = pendingReplies(2)
    const { state, toasts, tester } = harness(orvessaInputs, { pending: [...pending] })
    const first = tester.testParameters()
    const second = tester.testBeforeConnecting()
    pending[1].answer(passed('/second'))
    await second
    pending[0].answer(passed('/first'))
    await first
    expect(state).toMatchObject({ validated: true, stompTopic: '/second' })
    expect(toasts).toEqual([])
  })

  it('drops a reply when a watched input changed meanwhile', async () => {
    const pending = pendingReplies(1)
    const { state, toasts, log, tester } = harness(orvessaInputs, { pending: [...pending] })
    const test = tester.testParameters()
    state.deviceUuid += 'x'
    pending[0].answer({ code: 500, message: 'late' })
    await test
    expect(toasts).toEqual([])
    expect(log.error).not.toHaveBeenCalled()
    expect(state).toMatchObject({ validated: false, apiAddress: '', stompTopic: '' })
  })

  it('still applies a reply after the address alone changed', async () => {
    const pending = pendingReplies(1)
    const { state, tester } = harness(kelmiraInputs, { pending: [...pending] })
    const test = tester.testParameters()
    state.targetAddress = 'http://127.0.0.1:10'
    pending[0].answer(passed('/kept'))
    await test
    expect(state).toMatchObject({ validated: true, stompTopic: '/kept' })
  })

})

describe('the outcome it returns', () => {
  const withResponse = (status) => Object.assign(httpError(`Request failed with status code ${status}`), {
    response: { status, statusText: status === 404 ? 'Not Found' : '' },
  })

  it('a passed test returns the connection values it stored', async () => {
    const { tester } = harness(orvessaInputs, { body: { code: 200, data: orvessaData } })
    expect(await tester.testBeforeConnecting()).toEqual({
      passed: true,
      target: {
        targetPlatform: 'orvessa',
        deviceUuid: 'dev-1',
        websocketAddress: 'ws://127.0.0.1:9/ws',
        stompTopic: '/topic/dev-1',
        stompToken: 'stk',
        stompClientId: 'cid',
      },
    })
  })

  it.each([
    ['a missing input', { ...kelmiraInputs, userToken: '' }, { body: {} }, '请输入Token'],
    ['a malformed address', { ...kelmiraInputs, targetAddress: 'nohost' }, { body: {} }, '请检查目标地址格式'],
    ['an unreachable server', kelmiraInputs, { error: Object.assign(httpError('Network Error'), { code: 'ERR_NETWORK' }) },
      '无法连接到服务器（连接被拒绝、超时、域名无法解析或跨域访问被拒绝）'],
    ['an HTTP status', kelmiraInputs, { error: withResponse(404) }, 'HTTP 状态 404 Not Found'],
    ['an HTTP status without its text', kelmiraInputs, { error: withResponse(502) }, 'HTTP 状态 502'],
    ['an API error', kelmiraInputs, { body: { code: 401, message: '令牌无效' } }, '平台返回错误（code 401）：令牌无效'],
    ['a reply that is not JSON', kelmiraInputs, { body: '<html>' }, '回复不是带 code 字段的 JSON 对象'],
    ['a reply without data', kelmiraInputs, { body: { code: 200 } }, '回复中没有 data 对象'],
    ['a reply without the topic', kelmiraInputs, { body: { code: 200, data: { websocket: 'ws://x' } } },
      '回复中缺少 data.websocket 或 data.topic'],
  ])('a failure through %s says why, and the next test takes the reason away', async (_, inputs, reply, reason) => {
    const { state, tester } = harness(inputs, reply)
    expect(await tester.testParameters()).toEqual({ passed: false, reason })
    expect(state.lookupError).toBe(reason)
    Object.assign(reply, { error: undefined, body: { code: 200, data: orvessaData } })
    Object.assign(state, kelmiraInputs)
    await tester.testParameters()
    expect(state.lookupError).toBe('')
  })

  it('a superseded test reports no reason and leaves the newer one\'s', async () => {
    const pending = pendingReplies(2)
    const { state, tester } = harness(orvessaInputs, { pending: [...pending] })
    const first = tester.testBeforeConnecting()
    const second = tester.testBeforeConnecting()
    pending[1].answer({ code: 500, message: 'busy' })
    await second
    pending[0].answer(passed('/first'))
    expect(await first).toEqual({ passed: false, reason: '' })
    expect(state).toMatchObject({ validated: false, lookupError: '平台返回错误（code 500）：busy' })
  })
})

describe('a platform that takes the request and never answers', () => {
  // An HTTP client that waits for ever, unless its request is aborted.
  const silent = () => ({
    get: vi.fn((url, { signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('canceled'))))),
  })

  function silentHarness() {
    const h = harness(orvessaInputs)
    const http = silent()
    const tester = createParameterTester(h.state, { http, notify: { success: vi.fn(), error: (text) => h.toasts.push(['error', text]) }, log: h.log })
    return { ...h, http, tester }
  }

  it('gives up after 15 s with the time-out toast, and a new test may run', async () => {
    vi.useFakeTimers()
    try {
      const { state, toasts, tester, http } = silentHarness()
      const test = tester.testParameters()
      await vi.advanceTimersByTimeAsync(14_999)
      expect(tester.running.value).toBe(true)
      expect(toasts).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      expect(await test).toEqual({ passed: false, reason: state.lookupError })
      expect(toasts).toEqual([['error', LOOKUP_TIMED_OUT]])
      expect(state.lookupError).toContain('15 秒')
      expect(tester.running.value).toBe(false)
      void tester.testParameters()
      expect(http.get).toHaveBeenCalledTimes(2)
      expect(tester.running.value).toBe(true)
      tester.cancel()
    } finally {
      vi.useRealTimers()
    }
  })

  it('取消 ends the test at once, without a toast, and aborts its request', async () => {
    vi.useFakeTimers()
    try {
      const { state, toasts, tester, http } = silentHarness()
      const test = tester.testBeforeConnecting()
      await vi.advanceTimersByTimeAsync(1000)
      tester.cancel()
      expect(tester.running.value).toBe(false)
      expect((await test).passed).toBe(false)
      expect(http.get.mock.calls[0][1].signal.aborted).toBe(true)
      await vi.advanceTimersByTimeAsync(60_000)
      expect(toasts).toEqual([])
      expect(state.validated).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })
})
