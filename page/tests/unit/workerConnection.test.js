// The broker connection run in a worker, both sides in this thread on the fake clock (see
// fakeConnectionWorker.js): the same frames on the wire as the in-thread connection, messages in
// batches at most once per animation frame and in order with the other events, and nothing of a
// replaced client reaching the owner.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { brokerErrorText } from '../../src/stomp/brokerError.js'
import { BACKGROUND_BATCH_INTERVAL_MS, BATCH_INTERVAL_MS } from '../../src/stomp/sessionHost.js'
import { SLICE_BUDGET_MS, WORKER_END_WAIT_MS, WorkerConnection } from '../../src/stomp/workerConnection.js'
import { FakeConnectionWorker, LATENCY_MS } from './fakeConnectionWorker.js'
import { CLOSED, FakeBroker, connectedFrame, frame, messageFrame } from './stompFakeBroker.js'

const kelmira = { targetPlatform: 'kelmira', websocketAddress: 'ws://127.0.0.1:61614/ws', stompToken: '', stompClientId: '' }
const orvessa = { targetPlatform: 'orvessa', websocketAddress: 'wss://127.0.0.1:4443/stomp', stompToken: 'tok-1', stompClientId: 'cid-9' }

let broker
let workers
let heard // every event the owner got, in order: 'connected', 'message <body>', ...
let frames // the frames of `brokerError`
let messages // the messages as the owner got them
let connection
let workTime // the clock of the slices' budget, moved on by the test

const advance = (ms) => vi.advanceTimersByTimeAsync(ms)
const hop = () => advance(LATENCY_MS) // one trip between the page and the worker
const worker = () => workers.at(-1)

beforeEach(() => {
  vi.useFakeTimers()
  broker = new FakeBroker()
  vi.stubGlobal('WebSocket', broker.WebSocket)
  workers = []
  heard = []
  frames = []
  messages = []
  workTime = 0
  const event = (name) => () => heard.push(name)
  connection = new WorkerConnection(
    {
      connected: event('connected'),
      disconnected: event('disconnected'),
      dropped: event('dropped'),
      ended: event('ended'),
      failed: (reason) => heard.push(`failed ${reason}`),
      message(message) {
        heard.push(`message ${message.body}`)
        messages.push(message)
      },
      brokerError(frame) {
        heard.push('brokerError')
        frames.push(frame)
      },
    },
    { createWorker: () => workers[workers.push(new FakeConnectionWorker()) - 1], now: () => workTime },
  )
})

afterEach(async () => {
  connection.shutDown()
  await advance(60_000)
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function open(target = kelmira, topic = '/topic/device-1') {
  connection.open(target, () => topic)
  await hop()
  return broker.socket
}

// Opens and answers CONNECT; returns the socket once the owner heard `connected`.
async function openConnected(target = kelmira) {
  const socket = await open(target)
  socket.accept()
  socket.push(connectedFrame())
  await hop()
  socket.takeSent()
  return socket
}

describe('opening', () => {
  it('starts the worker with the first open and sends what the in-thread connection sends', async () => {
    connection.close()
    await hop()
    expect(workers).toHaveLength(0)

    let topic = '/topic/a:b'
    connection.open(orvessa, () => topic)
    topic = '/topic/changed' // asked once, at open: a function cannot reach the worker
    await hop()
    const socket = broker.socket
    expect(socket.url).toBe(orvessa.websocketAddress)
    expect(socket.protocols).toEqual(['v10.stomp', 'v11.stomp', 'v12.stomp'])
    socket.accept()
    socket.push(connectedFrame())
    expect(socket.takeSent()).toEqual([
      'CONNECT\nlogin:tok-1\nclient-id:cid-9\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0',
      'SUBSCRIBE\nid:sub-0\ndestination:/topic/a\\cb\n\n\0',
    ])
    expect(heard).toEqual([])
    await hop()
    expect(heard).toEqual(['connected'])
    expect(workers).toHaveLength(1)
  })

  it.each([
    ['a relative address, against the page as the page\'s own socket takes it', 'ws?x=1', 'http://localhost:3000/ws?x=1'],
    ['an absolute one as it is', 'ws://127.0.0.1:61614/ws', 'ws://127.0.0.1:61614/ws'],
    ['one that does not parse as it is, for the socket to reject', 'ws://[::1', 'ws://[::1'],
  ])('opens %s', async (_, address, url) => {
    expect(document.baseURI).toBe('http://localhost:3000/')
    const socket = await open({ ...kelmira, websocketAddress: address })
    expect(socket.url).toBe(url)
  })
})

describe('messages', () => {
  it('travel in one post per batch, in order, the first waiting one batch interval at most', async () => {
    const socket = await openConnected()
    const split = messageFrame('{"n":2}')
    socket.push(messageFrame('{"n":1}', { 'x-b': '2', 'x-a': '1' }))
    socket.push(split.slice(0, 12))
    await advance(5)
    socket.push(split.slice(12) + messageFrame('{"ü":"✓"}'))
    await advance(BATCH_INTERVAL_MS - 6)
    expect(worker().reportsOf('messages')).toEqual([])
    await advance(1)
    expect(worker().reportsOf('messages')).toHaveLength(1)
    expect(heard).toEqual(['connected'])
    await hop()
    expect(heard).toEqual(['connected', 'message {"n":1}', 'message {"n":2}', 'message {"ü":"✓"}'])
    expect(messages[0].headers).toEqual({ subscription: 'sub-0', destination: '/topic/t', 'message-id': 'm-1', 'x-b': '2', 'x-a': '1' })
    expect(Object.keys(messages[0].headers)).toEqual(['subscription', 'destination', 'message-id', 'x-b', 'x-a'])
    expect(messages.map((message) => message.size)).toEqual([7, 7, 12])

    // After a quiet spell the next message again waits one interval at most.
    await advance(5000)
    socket.push(messageFrame('later'))
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    expect(heard.at(-1)).toBe('message later')
    expect(worker().reportsOf('messages')).toHaveLength(2)
  })

  it('under a flood, posts at most once per batch interval and loses nothing', async () => {
    const socket = await openConnected()
    const bodies = Array.from({ length: 200 }, (_, n) => `{"n":${n}}`)
    for (const [n, body] of bodies.entries()) {
      socket.push(messageFrame(body))
      if (n % 3 === 0) await advance(1)
    }
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    const posts = worker().reportsOf('messages')
    expect(posts.length).toBeGreaterThan(1)
    posts.slice(1).forEach((post, n) => expect(post.at - posts[n].at).toBeGreaterThanOrEqual(BATCH_INTERVAL_MS))
    expect(posts.flatMap((post) => post.messages.map((message) => message.body))).toEqual(bodies)
    expect(messages.map((message) => message.body)).toEqual(bodies)
  })
})

describe('a feed no one watches', () => {
  const bodiesOf = (posts) => posts.flatMap((post) => post.messages.map((message) => message.body))

  // Pushes a message every 5 ms for `ms`, numbered on from `first`; returns the bodies pushed.
  async function stream(socket, ms, first = 0) {
    const bodies = []
    for (let n = first; n < first + ms / 5; n++) {
      socket.push(messageFrame(`{"n":${n}}`))
      bodies.push(`{"n":${n}}`)
      await advance(5)
    }
    return bodies
  }

  it('gets its messages at the slow pace, and at the frame pace again once watched, none lost and in order', async () => {
    const socket = await openConnected()
    connection.runInBackground(true)
    await hop()
    const sent = await stream(socket, 1000)
    const slow = worker().reportsOf('messages')
    expect(slow.length).toBeGreaterThanOrEqual(3)
    expect(slow.length).toBeLessThanOrEqual(1000 / BACKGROUND_BATCH_INTERVAL_MS)
    slow.slice(1).forEach((post, n) => expect(post.at - slow[n].at).toBeGreaterThanOrEqual(BACKGROUND_BATCH_INTERVAL_MS))

    // Watched again while a message waits for the slow pace: it comes within a frame, and the
    // stream goes on at that pace.
    await advance(BACKGROUND_BATCH_INTERVAL_MS + 2 * LATENCY_MS)
    const waited = worker().reportsOf('messages').length
    socket.push(messageFrame('waiting'))
    sent.push('waiting')
    await advance(5)
    connection.runInBackground(false)
    await advance(LATENCY_MS + BATCH_INTERVAL_MS)
    expect(worker().reportsOf('messages').length).toBe(waited + 1)
    sent.push(...(await stream(socket, 200, sent.length)))
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    const fast = worker().reportsOf('messages').slice(waited)
    expect(fast.length).toBeGreaterThan(200 / (2 * BATCH_INTERVAL_MS))
    fast.slice(1).forEach((post, n) => expect(post.at - fast[n].at).toBeLessThan(2 * BATCH_INTERVAL_MS))
    expect(bodiesOf(worker().reportsOf('messages'))).toEqual(sent)
    expect(messages.map((message) => message.body)).toEqual(sent)
  })

  it.each([
    ['a disconnect request', async (socket) => {
      connection.close()
      await hop()
      socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    }, ['disconnected', 'ended']],
    ['a drop', async (socket) => socket.drop(), ['dropped']],
  ])('never holds back %s, nor the messages before it', async (_, happen, events) => {
    const socket = await openConnected()
    connection.runInBackground(true)
    await hop()
    socket.push(messageFrame('waiting'))
    await advance(BATCH_INTERVAL_MS)
    heard = []
    await happen(socket)
    await advance(2 * LATENCY_MS)
    expect(heard).toEqual(['message waiting', ...events])
  })

  it('holds for a worker started after it was asked', async () => {
    connection.runInBackground(true)
    let socket = await openConnected()
    socket.push(messageFrame('1'))
    await advance(BACKGROUND_BATCH_INTERVAL_MS - 1)
    expect(worker().reportsOf('messages')).toEqual([])
    await advance(LATENCY_MS + 1)
    expect(heard.at(-1)).toBe('message 1')

    worker().fail('gone') // the next open starts a fresh worker
    socket = await openConnected()
    expect(workers).toHaveLength(2)
    socket.push(messageFrame('2'))
    await advance(BACKGROUND_BATCH_INTERVAL_MS - 1)
    expect(worker().reportsOf('messages')).toEqual([])
    await advance(LATENCY_MS + 1)
    expect(heard.at(-1)).toBe('message 2')
  })
})

describe('a page that falls behind', () => {
  // The page's "taken" is held back on its way to the worker until release() lets the first go.
  function holdTaken() {
    const held = []
    const postMessage = worker().postMessage.bind(worker())
    worker().postMessage = (request) => (request.request === 'taken' ? held.push(request) : postMessage(request))
    return { held, release: () => postMessage(held.shift()) }
  }

  it('gets the next batch only once it has taken the last', async () => {
    const socket = await openConnected()
    const { held, release } = holdTaken()
    socket.push(messageFrame('1'))
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    socket.push(messageFrame('2'))
    await advance(1000)
    expect(worker().reportsOf('messages')).toHaveLength(1)
    expect(held).toHaveLength(1)
    release()
    await advance(BATCH_INTERVAL_MS + 2 * LATENCY_MS)
    expect(heard).toEqual(['connected', 'message 1', 'message 2'])
  })

  // A backlog of 3 and an overflow of 4: the page takes '0', then 10 more come while it is busy.
  it.each([
    ['without keepOverflow, only counts what it drops', false, ['overloaded 7', 'message 8', 'message 9', 'message 10']],
    ['with keepOverflow, hands on what it drops before the rest, its own overflow bounded too', true,
      ['overloaded 7', 'overflow 4,5,6,7', 'message 8', 'message 9', 'message 10']],
  ])('%s', async (_, keepOverflow, events) => {
    const hostOptions = { backlogLimits: { maxMessages: 3, maxBytes: Infinity }, overflowLimits: { maxMessages: 4, maxBytes: Infinity } }
    connection = new WorkerConnection(
      {
        connected: () => {},
        message: ({ body }) => heard.push(`message ${body}`),
        overloaded: (dropped) => heard.push(`overloaded ${dropped}`),
        overflow: (kept) => heard.push(`overflow ${kept.map(({ body }) => body)}`),
      },
      { keepOverflow, createWorker: () => workers[workers.push(new FakeConnectionWorker(null, null, hostOptions)) - 1] },
    )
    const socket = await openConnected()
    const { release } = holdTaken()
    socket.push(messageFrame('0'))
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    expect(heard).toEqual(['message 0'])
    heard = []
    for (let n = 1; n <= 10; n++) socket.push(messageFrame(String(n)))
    await advance(1000)
    expect(heard).toEqual([])

    release()
    await advance(BATCH_INTERVAL_MS + 2 * LATENCY_MS)
    expect(heard).toEqual(events)
  })
})

describe('a batch of thousands', () => {
  it('is handled a slice of the budget at a time, each in a task of its own, what came after it waiting', async () => {
    const socket = await openConnected()
    const handle = connection.events.message
    connection.events.message = (message) => {
      workTime += 1 // each message takes 1 ms
      handle(message)
    }
    const taken = []
    const postMessage = worker().postMessage.bind(worker())
    worker().postMessage = (request) => (request.request === 'taken' && taken.push(heard.length), postMessage(request))
    const count = 3 * SLICE_BUDGET_MS + 2
    socket.push(Array.from({ length: count }, (_, n) => messageFrame(`${n}`)).join(''))
    socket.drop()
    await hop()
    const slices = [heard.length - 1]
    while (heard.at(-1) !== 'dropped') {
      await vi.advanceTimersToNextTimerAsync()
      slices.push(heard.length - 1)
    }
    expect(heard).toEqual(['connected', ...Array.from({ length: count }, (_, n) => `message ${n}`), 'dropped'])
    expect(slices).toEqual([8, 16, 24, 27]) // the drop follows the last two messages in their task
    expect(taken).toEqual([1 + count]) // once, after the batch's last message
  })
})

describe('other events send the waiting messages first', () => {
  it.each([
    ['an ERROR frame after a message', async (socket) => {
      socket.push(messageFrame('a') + frame('ERROR', { message: 'no such queue' }, 'details\nmore'))
      // Posted at once, without waiting for the batch interval.
      expect(worker().reports.slice(-2).map((report) => report.event)).toEqual(['messages', 'brokerError'])
      expect(socket.takeSent()).toEqual(['DISCONNECT\nreceipt:close-1\n\n\0'])
      socket.drop(1000)
    }, ['message a', 'brokerError', 'disconnected', 'ended']],
    ['a drop, and the reconnection 5000 ms later', async (socket) => {
      socket.push(messageFrame('before'))
      socket.drop()
      await advance(4999)
      expect(broker.sockets).toHaveLength(1)
      await advance(1)
      broker.socket.accept()
      broker.socket.push(connectedFrame())
      broker.socket.push(messageFrame('after'))
    }, ['message before', 'dropped', 'connected', 'message after']],
    ['a disconnect request, with messages until the receipt', async (socket) => {
      connection.close()
      await hop()
      expect(socket.takeSent()).toEqual(['DISCONNECT\nreceipt:close-1\n\n\0'])
      socket.push(messageFrame('late') + frame('RECEIPT', { 'receipt-id': 'close-1' }))
    }, ['message late', 'disconnected', 'ended']],
  ])('%s', async (_, happen, events) => {
    const socket = await openConnected()
    heard = []
    await happen(socket)
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    expect(heard).toEqual(events)
  })

  it('an ERROR frame reaches the owner whole, cloned', async () => {
    const socket = await open()
    socket.accept()
    socket.push(frame('ERROR', { message: 'Bad CONNECT' }, 'Access refused for user'))
    await hop()
    expect(frames).toEqual([{ command: 'ERROR', headers: { message: 'Bad CONNECT' }, body: 'Access refused for user' }])
    expect(brokerErrorText(frames[0])).toEqual({ message: 'Bad CONNECT', details: 'Access refused for user' })
    await advance(60_000)
    expect(socket.readyState).toBe(CLOSED)
    expect(broker.sockets).toHaveLength(1)
  })
})

describe('one client at a time', () => {
  it.each([
    ['still waiting in the worker', 0],
    ['already on their way to the page', BATCH_INTERVAL_MS],
  ])('messages of a replaced client %s never reach the owner', async (_, wait) => {
    const old = await openConnected()
    old.push(messageFrame('stale'))
    await advance(wait)
    const fresh = await open(orvessa)
    expect(old.takeSent()).toEqual(['DISCONNECT\nreceipt:close-1\n\n\0'])
    old.push(messageFrame('staler'))
    await advance(60_000)
    fresh.accept()
    fresh.push(connectedFrame())
    fresh.push(messageFrame('fresh'))
    await advance(BATCH_INTERVAL_MS + LATENCY_MS)
    expect(heard).toEqual(['connected', 'connected', 'message fresh'])
  })

  it('a message handler that opens anew drops the rest of its batch', async () => {
    const socket = await openConnected()
    connection.events.message = ({ body }) => {
      heard.push(`message ${body}`)
      if (body === 'switch') connection.open(kelmira, () => '/topic/other')
    }
    socket.push(messageFrame('first') + messageFrame('switch') + messageFrame('dropped'))
    await advance(60_000)
    expect(heard).toEqual(['connected', 'message first', 'message switch'])
    expect(broker.sockets).toHaveLength(2)
  })
})

describe('a disconnect request', () => {
  it('ends the connection even when the worker never answers: the worker is stopped', async () => {
    await openConnected()
    worker().scope.onmessage = () => {} // stuck: hears no request any more
    connection.close()
    await advance(WORKER_END_WAIT_MS - 1)
    expect(heard).toEqual(['connected'])
    await advance(1)
    expect(heard).toEqual(['connected', 'disconnected', 'ended'])
    expect(worker().terminated).toBe(true)
    heard.length = 0
    await openConnected()
    expect(heard).toEqual(['connected'])
    expect(workers).toHaveLength(2)
  })

  it('a worker that ends it in time is kept', async () => {
    const socket = await openConnected()
    connection.close()
    await hop()
    socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    await advance(60_000)
    expect(heard).toEqual(['connected', 'disconnected', 'ended'])
    expect(worker().terminated).toBeUndefined()
  })
})

describe('a worker that fails', () => {
  it.each([
    ['before the broker answered', false, ['failed no script', 'ended']],
    ['while connected', true, ['connected', 'failed no script', 'disconnected', 'ended']],
  ])('%s ends the connection, and the next open starts a fresh worker', async (_, connected, events) => {
    const socket = connected ? await openConnected() : await open()
    worker().fail('no script')
    expect(worker().terminated).toBe(true)
    socket.push(messageFrame('too late'))
    await advance(60_000)
    expect(heard).toEqual(events)

    heard.length = 0
    await openConnected()
    expect(heard).toEqual(['connected'])
    expect(workers).toHaveLength(2)
  })
})
