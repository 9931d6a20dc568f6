// The device feed on a fake clock: the link state the badge shows through a drop and a
// reconnection, the gap mark, the recording and the counters.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDeviceFeed } from '../../src/feed/useDeviceFeed.js'
import { badgeText, downtimeText, gapText, isLinkActive, overloadText } from '../../src/feed/linkState.js'
import { createClient } from '../../src/stomp/settings.js'
import { createLiveCapture } from '../../src/captures/liveCapture.js'
import { FakeCaptures } from './fakeCaptures.js'
import { FakeConnectionWorker } from './fakeConnectionWorker.js'
import { CLOSED, FakeBroker, connectedFrame, messageFrame } from './stompFakeBroker.js'
import { RECEIPT_WAIT_MS } from '../../src/stomp/timeouts.js'

const target = { targetPlatform: 'kelmira', websocketAddress: 'ws://127.0.0.1:9/ws', stompTopic: '/t', stompToken: '', stompClientId: '' }
const notify = { success: vi.fn(), info: vi.fn(), error: vi.fn() }

let broker
let feed
let heard

const settle = () => vi.advanceTimersByTimeAsync(0)
const badge = () => [badgeText(feed.state.link, Date.now(), { testing: feed.state.testing }), downtimeText(feed.state.link, Date.now())]

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2026, 11, 14, 10, 0, 0, 0))
  broker = new FakeBroker()
  vi.stubGlobal('WebSocket', broker.WebSocket)
  feed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify })
  heard = []
  feed.listen((event, entry) => heard.push(event === 'message' ? entry.body : event === 'link' ? `link: ${entry.text}` : event))
})

afterEach(async () => {
  feed.disconnect()
  await settle()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function accept() {
  broker.socket.accept()
  broker.socket.push(connectedFrame())
  await settle()
}

describe('link state', () => {
  it('goes through connecting, connected, a drop with counted attempts and a reconnection', async () => {
    expect(badge()).toEqual(['未连接', ''])
    const connecting = feed.connect()
    expect(badge()).toEqual(['连接中', ''])
    await connecting
    await settle()
    expect(badge()).toEqual(['连接中', ''])
    await accept()
    expect(badge()).toEqual(['已连接', ''])
    broker.socket.push(messageFrame('before'))

    broker.socket.drop()
    expect(badge()).toEqual(['重连中（第 1 次）', '中断 0 秒'])
    await vi.advanceTimersByTimeAsync(5000) // the first attempt opens a socket that the broker refuses
    expect(broker.sockets).toHaveLength(2)
    broker.socket.drop()
    expect(badge()).toEqual(['重连中（第 2 次）', '中断 5 秒'])
    await vi.advanceTimersByTimeAsync(4000)
    expect(badge()).toEqual(['重连中（第 2 次）', '中断 9 秒'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(broker.sockets).toHaveLength(3)
    await accept()
    expect(badge()).toEqual(['已连接', ''])
    expect(feed.state.link.reconnects).toBe(1)
    expect(feed.state.isConnected).toBe(true)

    broker.socket.push(messageFrame('after'))
    broker.socket.push(messageFrame('later'))
    const gaps = feed.recording.toArray().map((entry) => entry.gap && gapText(entry.gap))
    expect(gaps).toEqual([null, '重连于 10:00:10，中断 10 秒', null])
    expect(heard).toEqual([
      'cleared', 'started', 'link: 已连接', 'before', 'link: 连接中断：连接异常断开（代码 1006）',
      'link: 已重连（中断 10 秒）', 'after', 'later',
    ])
  })

  it('is back to 未连接 after the receipt, and after an ERROR frame before CONNECTED', async () => {
    await feed.connect()
    await accept()
    feed.disconnect()
    broker.socket.push('RECEIPT\nreceipt-id:close-1\n\n\0')
    await settle()
    expect(badge()).toEqual(['未连接', ''])

    await feed.connect()
    await settle()
    broker.socket.accept()
    broker.socket.push('ERROR\nmessage:no\n\n\0')
    await settle()
    expect(badge()).toEqual(['未连接', ''])
    expect(notify.error).toHaveBeenCalledWith('STOMP连接失败：no')
  })

  it('断开 shows the link ended at once; what comes before the receipt is counted, and 已断开 comes with the end', async () => {
    await feed.connect()
    await accept()
    broker.socket.push(messageFrame('before'))
    notify.info.mockClear()
    feed.disconnect()
    expect(badge()).toEqual(['未连接', ''])
    expect([isLinkActive(feed.state.link), feed.state.isConnected]).toEqual([false, false])
    expect(broker.socket.sent.filter((data) => data.startsWith('DISCONNECT\n'))).toHaveLength(1)

    broker.socket.push(messageFrame('on its way'))
    await settle()
    expect(feed.counters.received).toBe(2)
    expect(notify.info).not.toHaveBeenCalled()
    broker.socket.push('RECEIPT\nreceipt-id:close-1\n\n\0')
    await settle()
    expect(notify.info).toHaveBeenCalledWith('STOMP已断开')
    expect(badge()).toEqual(['未连接', ''])
    expect(heard.slice(-3)).toEqual(['before', 'on its way', 'link: 已断开'])
  })

  it('a connection made while the last one still waits for its receipt is left alone by that one\'s end', async () => {
    await feed.connect()
    await accept()
    feed.disconnect()
    const last = broker.socket
    await feed.connect()
    await settle()
    await accept()
    last.push(connectedFrame()) // whatever the last broker still says
    last.push('RECEIPT\nreceipt-id:close-1\n\n\0')
    await vi.advanceTimersByTimeAsync(RECEIPT_WAIT_MS)
    expect(badge()).toEqual(['已连接', ''])
    expect(feed.state.isConnected).toBe(true)
    expect(last.readyState).toBe(CLOSED)
  })

  it('a broker that refuses the first connection: told once why, 连接失败 rather than 中断, and 断开 stops the attempts', async () => {
    notify.error.mockClear()
    notify.info.mockClear()
    await feed.connect()
    await settle()
    broker.socket.drop(1006)
    expect(notify.error).toHaveBeenCalledWith('WebSocket 连接失败：无法连接到代理服务器（代码 1006）')
    expect(badge()).toEqual(['重连中（第 1 次）', '连接失败'])
    await vi.advanceTimersByTimeAsync(5000)
    broker.socket.drop(1006)
    expect(badge()).toEqual(['重连中（第 2 次）', '连接失败'])
    expect(notify.error).toHaveBeenCalledOnce()
    expect(isLinkActive(feed.state.link)).toBe(true)

    feed.disconnect()
    await settle()
    expect(badge()).toEqual(['未连接', ''])
    expect(isLinkActive(feed.state.link)).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(2)
    expect(notify.info).not.toHaveBeenCalled() // never connected: nothing to say 已断开 about
  })

  it('a connect whose test fails changes nothing', async () => {
    await feed.connect()
    await accept()
    broker.socket.push(messageFrame('kept'))
    const failing = useDeviceFeed({ runParameterTest: async () => ({ passed: false, reason: 'x' }), notify })
    await failing.connect()
    expect(broker.sockets).toHaveLength(1)
    expect(badge()).toEqual(['已连接', ''])
    expect(feed.recording.length).toBe(1)
  })
})

describe('recording and counters', () => {
  it('records every message with its headers and byte size; a new connect starts anew', async () => {
    await feed.connect()
    await accept()
    broker.socket.push(messageFrame('{"ü":1}', { 'content-type': 'application/json', 'message-id': 'm-7' }))
    vi.advanceTimersByTime(1500)
    broker.socket.push(messageFrame('x'))
    const [first, second] = feed.recording.toArray()
    expect(first).toMatchObject({
      body: '{"ü":1}',
      size: 8,
      arrivedAt: new Date(2026, 11, 14, 10, 0, 0, 0).getTime(),
      headers: { destination: '/topic/t', 'message-id': 'm-7', subscription: 'sub-0', 'content-type': 'application/json' },
    })
    expect(second.arrivedAt - first.arrivedAt).toBe(1500)
    expect([feed.counters.received, feed.counters.bytes, feed.counters.rate(Date.now())]).toEqual([2, 9, 0.4])

    feed.clear()
    expect([feed.recording.length, feed.counters.received, feed.counters.bytes]).toEqual([0, 0, 0])
    broker.socket.push(messageFrame('y'))
    await feed.connect()
    expect(feed.recording.length).toBe(0)
    expect(heard.filter((event) => event === 'cleared')).toHaveLength(3)
  })
})

describe('link events', () => {
  it('are told and kept apart from the recording and its counters; a new connect starts them anew', async () => {
    await feed.connect()
    await accept()
    broker.socket.push(messageFrame('one'))
    broker.socket.drop(1001, 'going away')
    await vi.advanceTimersByTimeAsync(5000)
    await accept()
    broker.socket.push(messageFrame('two'))
    feed.disconnect()
    broker.socket.push('RECEIPT\nreceipt-id:close-1\n\n\0')
    await settle()
    expect(feed.linkEvents.map((event) => event.text)).toEqual([
      '已连接', '连接中断：连接被关闭（代码 1001，going away）', '已重连（中断 5 秒）', '已断开',
    ])
    expect(feed.recording.toArray().map((entry) => entry.body)).toEqual(['one', 'two'])
    expect(feed.counters.received).toBe(2)

    await feed.connect()
    expect(feed.linkEvents).toEqual([])
    await accept()
    expect(feed.linkEvents.map((event) => event.text)).toEqual(['已连接'])
  })
})

describe('where the page has workers', () => {
  let workers
  let hostOptions

  beforeEach(() => {
    workers = []
    hostOptions = {}
    vi.stubGlobal('Worker', class extends FakeConnectionWorker {
      constructor(url, options) {
        super(url, options, hostOptions)
        workers.push(this)
      }
    })
  })

  async function connectWorkerFeed() {
    const workerFeed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify })
    await workerFeed.connect()
    await vi.advanceTimersByTimeAsync(1)
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    await vi.advanceTimersByTimeAsync(1)
    return workerFeed
  }

  it('tells why a link that was up went down', async () => {
    const workerFeed = await connectWorkerFeed()
    broker.socket.drop(1011, 'internal error')
    await vi.advanceTimersByTimeAsync(1)
    expect(workerFeed.linkEvents.map((event) => event.text)).toEqual(['已连接', '连接中断：连接被关闭（代码 1011，internal error）'])
    workerFeed.shutDown()
  })

  it('断开 under a flood: the link shows ended before the worker has handed on what it holds, and ends at the receipt wait', async () => {
    const workerFeed = await connectWorkerFeed()
    // The page falls behind: its batches wait, as they would behind a busy main thread.
    const held = []
    const onmessage = workers[0].onmessage
    workers[0].onmessage = (event) => held.push(event)
    for (let n = 0; n < 50; n++) broker.socket.push(messageFrame(`{"n":${n}}`))
    await vi.advanceTimersByTimeAsync(50)
    notify.info.mockClear()
    workerFeed.disconnect()
    expect(badgeText(workerFeed.state.link, Date.now(), { testing: false })).toBe('未连接')
    expect(isLinkActive(workerFeed.state.link)).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(broker.socket.sent.filter((data) => data.startsWith('DISCONNECT\n'))).toHaveLength(1)

    workers[0].onmessage = onmessage
    held.forEach((event) => onmessage(event))
    await vi.advanceTimersByTimeAsync(RECEIPT_WAIT_MS + 100) // the broker never answers
    expect(broker.socket.readyState).toBe(CLOSED)
    expect(workerFeed.counters.received).toBe(50)
    expect(notify.info).toHaveBeenCalledWith('STOMP已断开')
    expect(workerFeed.linkEvents.at(-1).text).toBe('已断开')
    expect(badgeText(workerFeed.state.link, Date.now(), { testing: false })).toBe('未连接')
  })

  it('stamps each message when the worker received it, not when the page got its batch', async () => {
    const workerFeed = await connectWorkerFeed()
    const start = Date.now()
    for (let n = 0; n < 5; n++) {
      broker.socket.push(messageFrame(`{"n":${n}}`))
      await vi.advanceTimersByTimeAsync(3)
    }
    await vi.advanceTimersByTimeAsync(100)
    expect(workers[0].reportsOf('messages')).toHaveLength(1)
    expect(workerFeed.recording.toArray().map((entry) => entry.arrivedAt - start)).toEqual([0, 3, 6, 9, 12])
    workerFeed.disconnect()
  })

  it('a page that falls behind loses the oldest waiting messages, counted, and the badge says 过载', async () => {
    hostOptions = { backlogLimits: { maxMessages: 5, maxBytes: Infinity } }
    const workerFeed = await connectWorkerFeed()
    // The page takes its first batch and then falls behind: its "taken" reaches the worker late.
    const held = []
    const postMessage = workers[0].postMessage.bind(workers[0])
    workers[0].postMessage = (request) => (request.request === 'taken' ? held.push(request) : postMessage(request))
    broker.socket.push(messageFrame('{"n":0}'))
    await vi.advanceTimersByTimeAsync(50)
    for (let n = 1; n <= 12; n++) broker.socket.push(messageFrame(`{"n":${n}}`))
    await vi.advanceTimersByTimeAsync(50)
    expect(workerFeed.recording.length).toBe(1)
    postMessage(held.shift())
    await vi.advanceTimersByTimeAsync(50)

    expect(workerFeed.recording.toArray().map((entry) => JSON.parse(entry.body).n)).toEqual([0, 8, 9, 10, 11, 12])
    expect([workerFeed.counters.received, workerFeed.counters.dropped]).toEqual([6, 7])
    expect(overloadText(workerFeed.state.link, Date.now())).toBe('过载')
    await vi.advanceTimersByTimeAsync(2000)
    expect(overloadText(workerFeed.state.link, Date.now())).toBe('')
    workerFeed.clear()
    expect(workerFeed.counters.dropped).toBe(0)
    workerFeed.disconnect()
  })

  async function connectAndReceive(options) {
    const workerFeed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify, ...options })
    await workerFeed.connect()
    await vi.advanceTimersByTimeAsync(1)
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    broker.socket.push(messageFrame('{"n":1}') + messageFrame('{"n":2}'))
    await vi.advanceTimersByTimeAsync(100)
    const bodies = workerFeed.recording.toArray().map((entry) => entry.body)
    expect(workerFeed.state.isConnected).toBe(true)
    workerFeed.disconnect()
    await vi.advanceTimersByTimeAsync(100)
    return bodies
  }

  it('runs the broker session in a module worker', async () => {
    expect(await connectAndReceive({})).toEqual(['{"n":1}', '{"n":2}'])
    expect(workers).toHaveLength(1)
    expect(new URL(workers[0].url).pathname).toBe('/src/stomp/connectionWorker.js')
    expect(workers[0].options).toEqual({ type: 'module' })
    expect(workers[0].reportsOf('messages')).toHaveLength(1)
  })

  it('says why it cannot connect when the worker fails, and ends the connection', async () => {
    const log = { error: vi.fn() }
    const workerFeed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify, log })
    await workerFeed.connect()
    workers[0].fail('Failed to load the worker script')
    expect(notify.error).toHaveBeenCalledWith('STOMP连接失败：Failed to load the worker script')
    expect(log.error).toHaveBeenCalledWith('The broker connection failed: Failed to load the worker script')
    expect(badgeText(workerFeed.state.link, Date.now(), { testing: false })).toBe('未连接')
    expect(workerFeed.state.isConnected).toBe(false)
  })

  it('keeps a connection given its own client factory in the page', async () => {
    const clientFactory = vi.fn((settings, hooks) => createClient(settings, hooks))
    expect(await connectAndReceive({ connectionOptions: { clientFactory } })).toEqual(['{"n":1}', '{"n":2}'])
    expect(clientFactory).toHaveBeenCalledWith(target, expect.any(Object))
    expect(workers).toHaveLength(0)
  })
})

describe('with captures', () => {
  it('saves each connection to a capture of its own, one append per batch of the worker', async () => {
    vi.stubGlobal('Worker', FakeConnectionWorker)
    const captures = new FakeCaptures()
    const details = (of) => ({ platform: of.targetPlatform, deviceUuid: 'u-1', topic: of.stompTopic })
    const capturing = useDeviceFeed({
      runParameterTest: async () => ({ passed: true, target }),
      notify,
      capture: createLiveCapture(captures.api(), { notify }),
      captureDetails: details,
    })
    const bodies = []
    capturing.listen((event, entry) => event === 'message' && bodies.push(entry.body))
    async function session(...batches) {
      await capturing.connect()
      await vi.advanceTimersByTimeAsync(1)
      broker.socket.accept()
      broker.socket.push(connectedFrame())
      for (const batch of batches) {
        broker.socket.push(batch.map((body) => messageFrame(body)).join(''))
        await vi.advanceTimersByTimeAsync(100)
      }
      capturing.disconnect()
      await vi.advanceTimersByTimeAsync(1)
      broker.socket.push('RECEIPT\nreceipt-id:close-1\n\n\0')
      await vi.advanceTimersByTimeAsync(100)
    }

    await session(['{"n":1}', '{"n":2}'], ['{"n":3}'])
    await session(['{"n":4}'])
    expect(bodies).toEqual(['{"n":1}', '{"n":2}', '{"n":3}', '{"n":4}']) // the live view as without captures
    expect(captures.requests.map(([kind, request]) => [kind, request.messages?.map((m) => m.body)])).toEqual([
      ['captures.start', undefined],
      ['captures.append', ['{"n":1}', '{"n":2}']],
      ['captures.append', ['{"n":3}']],
      ['captures.end', undefined],
      ['captures.start', undefined],
      ['captures.append', ['{"n":4}']],
      ['captures.end', undefined],
    ])
    expect(captures.sent('captures.start')[0]).toEqual({ platform: 'kelmira', deviceUuid: 'u-1', topic: '/t', startedAt: expect.any(Number) })
    // The second connection's messages are numbered anew and read back from its own capture.
    expect(capturing.recording).toBe(capturing.capture.window.tail)
    expect(capturing.recording.toArray().map((entry) => [entry.seq, entry.body])).toEqual([[1, '{"n":4}']])
    expect(capturing.capture.recorder.saved).toBe(1)
    const [first, second] = [...captures.captures.keys()]
    expect(capturing.capture.window.capture).toBe(second)
    expect(captures.captures.get(first).messages.map((m) => m.seq)).toEqual([1, 2, 3])
  })
})

describe('with captures, a page that falls behind', () => {
  it('saves what the live view drops in its turn, numbered as the capture numbers it, and counts it as dropped', async () => {
    const workers = []
    vi.stubGlobal('Worker', class extends FakeConnectionWorker {
      constructor(url, options) {
        super(url, options, { backlogLimits: { maxMessages: 3, maxBytes: Infinity } })
        workers.push(this)
      }
    })
    const captures = new FakeCaptures()
    const capturing = useDeviceFeed({
      runParameterTest: async () => ({ passed: true, target }),
      notify,
      capture: createLiveCapture(captures.api(), { notify }),
    })
    const shown = []
    capturing.listen((event, entry) => event === 'message' && shown.push(JSON.parse(entry.body).n))
    const push = (from, to) => {
      for (let n = from; n <= to; n++) broker.socket.push(messageFrame(`{"n":${n}}`))
      return vi.advanceTimersByTimeAsync(50)
    }
    await capturing.connect()
    await vi.advanceTimersByTimeAsync(1)
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    // The page takes its first batch and then falls behind: its "taken" reaches the worker late.
    const held = []
    const postMessage = workers[0].postMessage.bind(workers[0])
    workers[0].postMessage = (request) => (request.request === 'taken' ? held.push(request) : postMessage(request))
    await push(1, 1)
    const floodAt = Date.now()
    await push(2, 12)
    postMessage(held.shift())
    await vi.advanceTimersByTimeAsync(50)
    postMessage(held.shift())
    await push(13, 13)

    expect(shown).toEqual([1, 10, 11, 12, 13])
    expect([capturing.counters.received, capturing.counters.dropped]).toEqual([5, 8])
    const { window, recorder } = capturing.capture
    expect(capturing.recording.toArray().map((entry) => [entry.seq, JSON.parse(entry.body).n])).toEqual([[10, 10], [11, 11], [12, 12], [13, 13]])

    capturing.disconnect()
    await vi.advanceTimersByTimeAsync(1)
    broker.socket.push('RECEIPT\nreceipt-id:close-1\n\n\0')
    await vi.advanceTimersByTimeAsync(100)
    const n = (message) => JSON.parse(message.body).n
    const saved = captures.captures.get(window.capture).messages
    expect(saved.map((message) => [message.seq, n(message)])).toEqual(Array.from({ length: 13 }, (_, i) => [i + 1, i + 1]))
    expect(recorder.saved).toBe(capturing.counters.received + capturing.counters.dropped)
    expect(saved[2].headers).toEqual(expect.arrayContaining([['destination', '/topic/t'], ['message-id', 'm-1']]))
    expect(saved[2].receivedAt).toBe(floodAt) // as the worker stamped it

    // Reads back cover the dropped ones: the log's newest entries and an export.
    const answered = async (reading) => {
      await vi.advanceTimersByTimeAsync(100) // the captures answer each request on a later task
      return reading
    }
    expect((await answered(window.newest(6))).map(n)).toEqual([8, 9, 10, 11, 12, 13])
    const exporting = async () => {
      const exported = []
      for await (const page of window.pages()) exported.push(...page.map(n))
      return exported
    }
    expect(await answered(exporting())).toEqual(Array.from({ length: 13 }, (_, i) => i + 1))
  })
})

describe('where the page runs the session itself', () => {
  afterEach(() => {
    vi.doUnmock('../../src/stomp/connection.js')
  })

  it('says why it cannot connect when the STOMP library does not load, and loads it on the next connect', async () => {
    vi.doMock('../../src/stomp/connection.js', () => {
      throw new TypeError('Failed to fetch dynamically imported module')
    })
    const log = { error: vi.fn() }
    const stranded = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify, log })
    await stranded.connect()
    expect(notify.error).toHaveBeenLastCalledWith(expect.stringMatching(/^STOMP连接失败：./))
    expect(broker.sockets).toHaveLength(0)
    expect(badge()).toEqual(['未连接', ''])

    vi.doUnmock('../../src/stomp/connection.js')
    await stranded.connect()
    expect(broker.sockets).toHaveLength(1)
    stranded.disconnect()
  })
})
