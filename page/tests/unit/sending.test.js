// Sending: the panel's draft checked and written as one SEND frame, and the device feed's outgoing
// entries with their receipts, on a fake clock against a scripted broker socket.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDeviceFeed } from '../../src/feed/useDeviceFeed.js'
import { draftProblem } from '../../src/stomp/outgoing.js'
import { parseFilter } from '../../src/workbench/filter.js'
import { FakeConnectionWorker } from './fakeConnectionWorker.js'
import { FakeBroker, connectedFrame, frame, messageFrame } from './stompFakeBroker.js'

const target = { targetPlatform: 'kelmira', websocketAddress: 'ws://127.0.0.1:9/ws', stompTopic: '/t', stompToken: '', stompClientId: '' }
const draft = (changes = {}) => ({ destination: '/app/d-1/commands', contentType: 'application/json', headers: [], body: '{"ping":42}', ...changes })

describe('checking a draft', () => {
  it.each([
    ['a JSON command', draft(), null],
    ['text that is not JSON, sent as text/plain', draft({ contentType: 'text/plain', body: 'reboot now' }), null],
    ['an empty text body', draft({ contentType: 'text/plain', body: '' }), null],
    ['rows left empty on both sides', draft({ headers: [{ name: '', value: '' }] }), null],
    ['a colon in a value (the client escapes it)', draft({ headers: [{ name: 'x-at', value: '10:00' }] }), null],
    ['no destination', draft({ destination: '  ' }), { field: 'destination', text: '请输入目标地址' }],
    ['a line feed in the destination', draft({ destination: '/a\nb' }), { field: 'destination', text: '头部无效：destination' }],
    ['a colon in a name', draft({ headers: [{ name: 'x:y', value: '1' }] }), { field: 'headers', text: '头部无效：x:y' }],
    ['a line feed in a name', draft({ headers: [{ name: 'x\ny', value: '1' }] }), { field: 'headers', text: '头部无效：x\ny' }],
    ['a carriage return in a value', draft({ headers: [{ name: 'ok', value: '1' }, { name: 'x-v', value: 'a\rb' }] }), { field: 'headers', text: '头部无效：x-v' }],
    ['a value without a name', draft({ headers: [{ name: '', value: 'v' }] }), { field: 'headers', text: '头部无效：' }],
    ['a header the frame sets itself', draft({ headers: [{ name: 'receipt', value: 'mine' }] }), { field: 'headers', text: '头部无效：receipt' }],
  ])('%s', (_, given, problem) => {
    expect(draftProblem(given)).toEqual(problem)
  })

  it.each([['{"ping":'], ['{ping:1}'], [''], ['{"a":1}}']])('JSON that does not parse (%j) names the reason', (body) => {
    let reason
    try {
      JSON.parse(body)
    } catch (error) {
      reason = error.message
    }
    expect(draftProblem(draft({ body }))).toEqual({ field: 'body', text: `JSON 格式错误：${reason}` })
  })
})

// The same feed with its broker session in the page and in a worker.
describe.each([
  ['in the page', false],
  ['in a worker', true],
])('sending from the feed, session %s', (_, inWorker) => {
  const notify = { success: vi.fn(), info: vi.fn(), error: vi.fn() }
  let broker
  let feed
  let heard

  beforeEach(() => {
    vi.useFakeTimers()
    broker = new FakeBroker()
    vi.stubGlobal('WebSocket', broker.WebSocket)
    if (inWorker) vi.stubGlobal('Worker', FakeConnectionWorker)
    notify.error.mockClear()
    feed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), notify })
    heard = []
    feed.listen((event, entry) => {
      if (event !== 'link') heard.push([event, entry?.direction, entry?.receipt])
    })
  })

  afterEach(async () => {
    feed.disconnect()
    await vi.advanceTimersByTimeAsync(100)
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  // Connected with `version`; returns the socket with what was sent so far taken.
  async function connected(version = '1.2') {
    await feed.connect()
    await vi.advanceTimersByTimeAsync(5)
    broker.socket.accept()
    broker.socket.push(connectedFrame({ version, 'heart-beat': '0,0' }))
    await vi.advanceTimersByTimeAsync(5)
    broker.socket.takeSent()
    return broker.socket
  }

  const sendAndWait = async (given) => {
    const outcome = feed.send(given)
    await vi.advanceTimersByTimeAsync(5)
    return outcome
  }

  it.each([
    // content-length counts UTF-8 bytes: 温 and 度 are three each.
    ['1.2 escapes header values', '1.2', 'SEND\ndestination:/app/d-1/commands\ncontent-type:application/json\nx-at:10\\c00\nreceipt:send-1\ncontent-length:13\n\n{"温度":21}\0'],
    ['1.0 sends them as they are', '1.0', 'SEND\ndestination:/app/d-1/commands\ncontent-type:application/json\nx-at:10:00\nreceipt:send-1\ncontent-length:13\n\n{"温度":21}\0'],
  ])('one SEND frame: %s', async (_, version, wire) => {
    const socket = await connected(version)
    await sendAndWait(draft({ body: '{"温度":21}', headers: [{ name: 'x-at', value: '10:00' }] }))
    expect(socket.takeSent()).toEqual([wire])
  })

  it('records the sent message as outgoing and counts it apart; the receipt confirms it', async () => {
    const socket = await connected()
    socket.push(messageFrame('{"n":1}'))
    await vi.advanceTimersByTimeAsync(50)
    const { entry } = await sendAndWait(draft())
    expect(feed.recording.toArray().map((recorded) => recorded.direction)).toEqual(['in', 'out'])
    expect(entry.headers).toEqual({
      destination: '/app/d-1/commands',
      'content-type': 'application/json',
      receipt: 'send-1',
      'content-length': '11',
    })
    expect(String(entry)).toContain('已发送 →')
    expect([feed.counters.received, feed.counters.sent]).toEqual([1, 1])
    expect(parseFilter('/app/d-1').match(entry)).toBe(true)

    socket.push(frame('RECEIPT', { 'receipt-id': 'send-1' }))
    await vi.advanceTimersByTimeAsync(50)
    expect(entry.receipt).toBe('confirmed')
    expect(String(entry)).toMatch(/已确认<\/span>$/)
    expect(heard.slice(2)).toEqual([['message', 'in', undefined], ['message', 'out', 'pending'], ['receipt', 'out', 'confirmed']])
  })

  it('marks a message without a receipt unconfirmed after 10 s, and a late receipt changes nothing', async () => {
    const socket = await connected()
    const { entry } = await sendAndWait(draft())
    await vi.advanceTimersByTimeAsync(9_900)
    expect(entry.receipt).toBe('pending')
    await vi.advanceTimersByTimeAsync(200)
    expect(entry.receipt).toBe('unconfirmed')
    expect(String(entry)).toMatch(/未确认<\/span>$/)
    socket.push(frame('RECEIPT', { 'receipt-id': 'send-1' }))
    await vi.advanceTimersByTimeAsync(50)
    expect(entry.receipt).toBe('unconfirmed')
  })

  it('sends nothing for a draft with a problem, or without a connection', async () => {
    expect(feed.send(draft())).toEqual({ refused: '未连接' })
    const socket = await connected()
    expect(feed.send(draft({ body: '{' }))).toMatchObject({ problem: { field: 'body' } })
    await vi.advanceTimersByTimeAsync(50)
    expect(socket.takeSent()).toEqual([])
    expect(feed.recording.length).toBe(0)
    expect(feed.counters.sent).toBe(0)
  })
})
