import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { StompConnection } from '../../src/stomp/connection.js'
import { FRAME_LIMITS, LIMIT_REASONS } from '../../src/stomp/frameLimits.js'
import { GuardedSocket } from '../../src/stomp/guardedSocket.js'
import { createClient } from '../../src/stomp/settings.js'
import { CLOSED, CLOSING, FakeBroker, OPEN, connectedFrame, frame, messageFrame } from './stompFakeBroker.js'

const kelmira = { targetPlatform: 'kelmira', websocketAddress: 'ws://127.0.0.1:61614/ws', stompToken: '', stompClientId: '' }
const orvessa = { targetPlatform: 'orvessa', websocketAddress: 'wss://127.0.0.1:4443/stomp', stompToken: 'tok-1', stompClientId: 'cid-9' }

let broker
let events
let connection
let topic

const settle = () => vi.advanceTimersByTimeAsync(0)

function makeConnection(options = {}) {
  events = {
    connected: vi.fn(),
    disconnected: vi.fn(),
    message: vi.fn(),
    brokerError: vi.fn(),
    failed: vi.fn(),
    unreachable: vi.fn(),
    dropped: vi.fn(),
    ended: vi.fn(),
  }
  connection = new StompConnection(events, {
    clientFactory: (target, hooks) => createClient(target, { ...hooks, createSocket: broker.createSocket }),
    ...options,
  })
}

async function open(target = kelmira) {
  connection.open(target, () => topic)
  await settle()
  return broker.socket
}

// Opens, answers CONNECT with `connected` and returns the socket with its sent frames taken.
async function openConnected(connected = connectedFrame()) {
  const socket = await open()
  socket.accept()
  socket.push(connected)
  socket.takeSent()
  return socket
}

beforeEach(() => {
  vi.useFakeTimers()
  broker = new FakeBroker()
  topic = '/topic/device-1'
  makeConnection()
})

afterEach(() => {
  connection.retire()
  vi.useRealTimers()
})

describe('opening', () => {
  it.each([
    ['kelmira', kelmira, 'CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0'],
    ['orvessa', orvessa, 'CONNECT\nlogin:tok-1\nclient-id:cid-9\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0'],
    ['orvessa, values with colons unescaped', { ...orvessa, stompToken: 'a:b', stompClientId: 'c\\d' },
      'CONNECT\nlogin:a:b\nclient-id:c\\d\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0'],
  ])('%s: sub-protocols and the CONNECT frame as one text message', async (_, target, connect) => {
    const socket = await open(target)
    expect(socket.url).toBe(target.websocketAddress)
    expect(socket.protocols).toEqual(['v10.stomp', 'v11.stomp', 'v12.stomp'])
    expect(socket.sent).toEqual([])
    socket.accept()
    expect(socket.takeSent()).toEqual([connect])
  })

  it('waits for the broker without any time limit', async () => {
    const socket = await open()
    await vi.advanceTimersByTimeAsync(3_600_000)
    expect(socket.readyState).not.toBe(CLOSED)
    expect(broker.sockets).toHaveLength(1)
    socket.accept()
    await vi.advanceTimersByTimeAsync(3_600_000)
    expect(socket.readyState).not.toBe(CLOSED)
    expect(events.connected).not.toHaveBeenCalled()
  })
})

describe('subscription', () => {
  it.each([
    ['1.2 escapes a colon', '1.2', '/topic/a:b\\c', 'destination:/topic/a\\cb\\\\c'],
    ['1.1 sends it as it is', '1.1', '/topic/a:b\\c', 'destination:/topic/a:b\\c'],
    ['1.0 sends it as it is', '1.0', '/topic/a:b', 'destination:/topic/a:b'],
  ])('%s', async (_, version, destination, line) => {
    topic = destination
    const socket = await open()
    socket.accept()
    socket.takeSent()
    socket.push(connectedFrame({ version }))
    expect(events.connected).toHaveBeenCalledOnce()
    expect(socket.takeSent()).toEqual([`SUBSCRIBE\nid:sub-0\n${line}\n\n\0`])
  })

  it('subscribes to the topic current when the broker answers', async () => {
    const socket = await open()
    topic = '/topic/changed'
    socket.accept()
    socket.push(connectedFrame())
    expect(socket.sent.at(-1)).toBe('SUBSCRIBE\nid:sub-0\ndestination:/topic/changed\n\n\0')
  })
})

describe('receiving', () => {
  it.each([
    ['one frame per message', (s) => s.push(messageFrame('{"a":1}')), ['{"a":1}']],
    ['a frame split over three messages', (s) => {
      const raw = messageFrame('{"a":1}')
      s.push(raw.slice(0, 5)); s.push(raw.slice(5, 30)); s.push(raw.slice(30))
    }, ['{"a":1}']],
    ['two frames and heart-beats in one message', (s) => s.push(`\n${messageFrame('1')}\n${messageFrame('2')}\r\n`), ['1', '2']],
    ['byte messages', (s) => s.pushBytes(messageFrame('{"ü":"✓"}')), ['{"ü":"✓"}']],
    ['invalid UTF-8 becomes U+FFFD, a BOM is dropped', (s) => {
      const head = new TextEncoder().encode('MESSAGE\nsubscription:sub-0\n\n')
      s.push(new Uint8Array([...head, 0xef, 0xbb, 0xbf, 0x61, 0xff, 0x62, 0]).buffer)
    }, ['a\ufffdb']],
    ['content-length covers a NUL in the body', (s) => s.push('MESSAGE\nsubscription:sub-0\ncontent-length:3\n\na\0b\0'), ['a\0b']],
    ['a frame without its NUL stays open until one comes', (s) => {
      s.push('MESSAGE\nsubscription:sub-0\n\nfirst')
      s.push(' part\0')
    }, ['first part']],
    ['the first of repeated headers counts', (s) => s.push(frame('MESSAGE', { subscription: 'sub-0' }, 'x').replace('\n\n', '\nsubscription:sub-7\n\n')), ['x']],
    ['another subscription is not delivered', (s) => s.push(messageFrame('no', { subscription: 'sub-1' })), []],
    ['unknown commands are ignored', (s) => s.push(frame('NOTICE', {}, 'x') + messageFrame('after')), ['after']],
    ['pretty-printed and empty bodies are single messages', (s) => s.push(messageFrame('{\n  "a": 1\n}') + messageFrame('')), ['{\n  "a": 1\n}', '']],
  ])('%s', async (_, deliver, bodies) => {
    const socket = await openConnected()
    deliver(socket)
    expect(events.message.mock.calls.map(([message]) => message.body)).toEqual(bodies)
  })
})

describe('disconnect request', () => {
  it('asks for the receipt, keeps logging while it waits and ends on it', async () => {
    const socket = await openConnected()
    connection.close()
    expect(socket.takeSent()).toEqual(['DISCONNECT\nreceipt:close-1\n\n\0'])
    await vi.advanceTimersByTimeAsync(1500)
    socket.push(messageFrame('late'))
    socket.push(frame('RECEIPT', { 'receipt-id': 'close-7' }))
    expect(events.message).toHaveBeenCalledWith(expect.objectContaining({ body: 'late' }))
    expect(events.disconnected).not.toHaveBeenCalled()
    expect(socket.readyState).not.toBe(CLOSED)

    socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    expect(events.disconnected).toHaveBeenCalledOnce()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(socket.readyState).toBe(CLOSED)
    expect(broker.sockets).toHaveLength(1)
    expect(events.disconnected).toHaveBeenCalledOnce()
  })

  it.each([
    ['never sends the receipt', (socket) => socket],
    ['never reads, so its socket never finishes closing', (socket) => Object.assign(socket, { close() { this.readyState = CLOSING } })],
  ])('a broker that %s has its socket closed after 2 s, and the end is announced once', async (_, deaf) => {
    const socket = deaf(await openConnected())
    connection.close()
    await vi.advanceTimersByTimeAsync(1999)
    expect(events.disconnected).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(events.disconnected).toHaveBeenCalledOnce()
    expect(events.ended).toHaveBeenCalledOnce()
    expect(socket.readyState).not.toBe(OPEN)
    socket.push(messageFrame('after the end'))
    await vi.advanceTimersByTimeAsync(60_000)
    expect(events.message).not.toHaveBeenCalled()
    expect(broker.sockets).toHaveLength(1)
    expect(events.disconnected).toHaveBeenCalledOnce()
  })

  it('a broker that closes instead of sending the receipt still ends the connection', async () => {
    const socket = await openConnected()
    connection.close()
    socket.drop(1000)
    expect(events.disconnected).toHaveBeenCalledOnce()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(1)
  })

  it.each([
    ['while opening', async () => open()],
    ['before CONNECTED', async () => { const s = await open(); s.accept(); return s }],
  ])('%s closes the socket at once, silently', async (_, reach) => {
    const socket = await reach()
    socket.takeSent()
    connection.close()
    await settle()
    expect(socket.sent).toEqual([])
    expect(socket.readyState).toBe(CLOSED)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(1)
    expect(events.connected).not.toHaveBeenCalled()
    expect(events.disconnected).not.toHaveBeenCalled()
  })

  it('while waiting to reconnect ends the connection and stops the attempts', async () => {
    const socket = await openConnected()
    socket.drop()
    await vi.advanceTimersByTimeAsync(1000)
    connection.close()
    expect(events.disconnected).toHaveBeenCalledOnce()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(1)
  })

  it('does nothing when no connection was ever made', () => {
    connection.close()
    expect(broker.sockets).toHaveLength(0)
    expect(events.disconnected).not.toHaveBeenCalled()
  })
})

describe('ERROR frames', () => {
  it('before CONNECTED: reported, socket closed, no reconnection and no events', async () => {
    const socket = await open()
    socket.accept()
    socket.takeSent()
    const error = frame('ERROR', { message: 'Bad CONNECT' }, 'Access refused')
    socket.push(error)
    expect(events.brokerError).toHaveBeenCalledOnce()
    expect(events.brokerError.mock.calls[0][0]).toMatchObject({ headers: { message: 'Bad CONNECT' }, body: 'Access refused' })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(socket.readyState).toBe(CLOSED)
    expect(socket.sent).toEqual([])
    expect(broker.sockets).toHaveLength(1)
    expect(events.connected).not.toHaveBeenCalled()
    expect(events.disconnected).not.toHaveBeenCalled()
  })

  it('after CONNECTED: DISCONNECT with receipt, then the end is announced once', async () => {
    const socket = await openConnected()
    socket.push(frame('ERROR', { message: 'no such queue' }))
    expect(events.brokerError).toHaveBeenCalledOnce()
    expect(socket.takeSent()).toEqual(['DISCONNECT\nreceipt:close-1\n\n\0'])
    socket.drop(1000)
    expect(events.disconnected).toHaveBeenCalledOnce()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(1)
  })

  it('on a reconnection after `connected`: the end is announced', async () => {
    const first = await openConnected()
    first.drop()
    await vi.advanceTimersByTimeAsync(5000)
    const second = broker.socket
    second.accept()
    second.push(frame('ERROR', { message: 'Bad CONNECT' }))
    await settle()
    expect(second.readyState).toBe(CLOSED)
    expect(events.disconnected).toHaveBeenCalledOnce()
  })
})

describe('reconnection', () => {
  it('reopens 5000 ms after every drop, forever, and subscribes anew', async () => {
    let socket = await openConnected()
    for (let attempt = 0; attempt < 3; attempt++) {
      socket.drop()
      await vi.advanceTimersByTimeAsync(4999)
      expect(broker.sockets).toHaveLength(attempt + 1)
      await vi.advanceTimersByTimeAsync(1)
      expect(broker.sockets).toHaveLength(attempt + 2)
      socket = broker.socket
    }
    // Unreachable broker: every failed opening schedules the next one.
    socket.drop()
    await vi.advanceTimersByTimeAsync(5000)
    socket = broker.socket
    socket.accept()
    socket.push(connectedFrame())
    expect(socket.takeSent()).toEqual([
      'CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0',
      'SUBSCRIBE\nid:sub-0\ndestination:/topic/device-1\n\n\0',
    ])
    expect(events.connected).toHaveBeenCalledTimes(2)
    expect(events.disconnected).not.toHaveBeenCalled()
    socket.push(messageFrame('after'))
    expect(events.message).toHaveBeenCalledWith(expect.objectContaining({ body: 'after' }))
  })
})

describe('heart-beats', () => {
  const heartbeats = (sent) => sent.filter((data) => data === '\n').length

  it('version 1.2 with 5000,20000: a line feed every 20 s, watch every 10 s, close after 20 s of silence', async () => {
    const socket = await openConnected(connectedFrame({ version: '1.2', 'heart-beat': '5000,20000' }))
    await vi.advanceTimersByTimeAsync(19_999)
    expect(heartbeats(socket.sent)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(heartbeats(socket.takeSent())).toBe(1)
    // Silent since the CONNECTED frame at 0: the measurement at 20 s finds exactly 20 s, not more.
    expect(socket.readyState).not.toBe(CLOSED)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(socket.readyState).not.toBe(OPEN)
    await vi.advanceTimersByTimeAsync(1) // the close completes in a task of its own
    expect(socket.readyState).toBe(CLOSED)
    expect(events.disconnected).not.toHaveBeenCalled()
    expect(events.dropped).toHaveBeenCalledWith('心跳超时')
    await vi.advanceTimersByTimeAsync(5000)
    expect(broker.sockets).toHaveLength(2)
    // A later drop of the new link is told as it was.
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    broker.socket.drop(1001)
    expect(events.dropped).toHaveBeenLastCalledWith('连接被关闭（代码 1001）')
  })

  it('any broker data keeps the connection alive', async () => {
    const socket = await openConnected(connectedFrame({ version: '1.1', 'heart-beat': '10000,0' }))
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(15_000)
      socket.push('\n')
    }
    expect(socket.readyState).not.toBe(CLOSED)
    expect(heartbeats(socket.sent)).toBe(0)
  })

  it('pieces of a frame still open keep the connection alive too', async () => {
    const socket = await openConnected(connectedFrame({ version: '1.1', 'heart-beat': '10000,0' }))
    const pieces = messageFrame('slow').match(/[^]{1,8}/g)
    for (const piece of pieces) {
      await vi.advanceTimersByTimeAsync(15_000)
      socket.push(piece)
    }
    expect(socket.readyState).not.toBe(CLOSED)
    expect(events.message.mock.calls.map(([message]) => message.body)).toEqual(['slow'])
  })

  it.each([
    ['heart-beat 0,0', { version: '1.2', 'heart-beat': '0,0' }],
    ['version 1.0', { version: '1.0', 'heart-beat': '10000,10000' }],
    ['no version', { 'heart-beat': '10000,10000' }],
    ['no heart-beat header', { version: '1.2' }],
  ])('%s: neither sent nor watched', async (_, headers) => {
    const socket = await openConnected(connectedFrame(headers))
    await vi.advanceTimersByTimeAsync(120_000)
    expect(socket.sent).toEqual([])
    expect(socket.readyState).not.toBe(CLOSED)
  })

  it('stop with the receipt', async () => {
    const socket = await openConnected(connectedFrame({ version: '1.2', 'heart-beat': '10000,10000' }))
    connection.close()
    socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    await settle()
    socket.takeSent()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(socket.sent).toEqual([])
    expect(broker.sockets).toHaveLength(1)
  })
})

describe('one client at a time', () => {
  it('a new connection ends the previous client, whose events never arrive', async () => {
    const old = await open()
    old.accept()
    const fresh = await open(orvessa)
    await settle()
    expect(old.readyState).toBe(CLOSED)
    old.push(connectedFrame())
    old.push(messageFrame('stale'))
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(2)
    expect(events.connected).not.toHaveBeenCalled()
    expect(events.message).not.toHaveBeenCalled()
    fresh.accept()
    fresh.push(connectedFrame())
    fresh.push(messageFrame('fresh'))
    expect(events.connected).toHaveBeenCalledOnce()
    expect(events.message.mock.calls.map(([message]) => message.body)).toEqual(['fresh'])
  })

  it('a client still waiting for its receipt is cut off from the page', async () => {
    const old = await openConnected()
    connection.close()
    await open()
    old.push(messageFrame('stale'))
    old.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    expect(events.message).not.toHaveBeenCalled()
    expect(events.disconnected).not.toHaveBeenCalled()
  })

  it('replacing an announced connection still ends in `disconnected` once the new one ends', async () => {
    await openConnected()
    const fresh = await open()
    expect(events.disconnected).not.toHaveBeenCalled()
    connection.close()
    await settle()
    expect(fresh.readyState).toBe(CLOSED)
    expect(events.disconnected).toHaveBeenCalledOnce()
  })
})

describe('a broker that cannot be reached', () => {
  it('is told once, with the close code, while the attempts go on every 5 s; a disconnect request stops them', async () => {
    let socket = await open()
    for (let attempt = 0; attempt < 3; attempt++) {
      socket.drop(1006)
      await vi.advanceTimersByTimeAsync(5000)
      socket = broker.socket
    }
    expect(broker.sockets).toHaveLength(4)
    expect(events.unreachable.mock.calls).toEqual([['无法连接到代理服务器（代码 1006）']])
    connection.close()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(4)
    expect(events.ended).toHaveBeenCalledOnce()
    expect(events.disconnected).not.toHaveBeenCalled()
  })

  it('a drop after the broker accepted is not a failure to connect', async () => {
    const socket = await openConnected()
    socket.drop(1001)
    await vi.advanceTimersByTimeAsync(5000)
    broker.socket.drop(1006)
    expect(events.unreachable).not.toHaveBeenCalled()
  })

  it('an address the WebSocket layer rejects is told with its reason and ends the connection', async () => {
    vi.stubGlobal('WebSocket', class { constructor() { throw new SyntaxError('bad url') } })
    try {
      connection = new StompConnection(events)
      connection.open({ ...kelmira, websocketAddress: 'not a url' }, () => topic)
      await vi.advanceTimersByTimeAsync(60_000)
      expect(events.unreachable.mock.calls).toEqual([['bad url']])
      expect(events.ended).toHaveBeenCalledOnce()
      expect(connection.client.active).toBe(false)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('frame limits', () => {
  // Small limits, so that the library parses little; one case has the real ones.
  const limits = { maxFrameBytes: 4096, maxHeaders: 8, maxLineBytes: 256 }
  const headers = (count) => Object.fromEntries(Array.from({ length: count }, (_, n) => [`h${n}`, 'v']))

  it.each([
    ['a frame over the limit', limits, [messageFrame('x'.repeat(4096))], LIMIT_REASONS.frame],
    ['a frame over 16 MB', FRAME_LIMITS, [messageFrame('x'.repeat(FRAME_LIMITS.maxFrameBytes))], LIMIT_REASONS.frame],
    ['a frame that never ends, in pieces', limits, [messageFrame('').slice(0, -1), ...Array(5).fill('y'.repeat(1000))], LIMIT_REASONS.frame],
    ['a content-length that is not a number', limits, [`MESSAGE\nsubscription:sub-0\ncontent-length:lots\n\n${'\0'.repeat(5000)}`], LIMIT_REASONS.frame],
    ['one header too many', limits, [messageFrame('x', headers(6))], LIMIT_REASONS.headers],
    ['a header line over the limit', limits, [messageFrame('x', { long: 'z'.repeat(251) })], LIMIT_REASONS.line],
    ['a command line over the limit', limits, ['M'.repeat(300)], LIMIT_REASONS.line],
    ['a header name without its colon', limits, [`MESSAGE\n${'n\n'.repeat(200)}`], LIMIT_REASONS.line],
    // The byte after a content-length body ends the frame whatever it is; what follows is the next.
    ['a body longer than its content-length', limits, [`MESSAGE\nsubscription:sub-0\ncontent-length:2\n\nab${'c'.repeat(300)}`], LIMIT_REASONS.line],
    ['a frame over the limit whose body holds NULs', limits, [`MESSAGE\nsubscription:sub-0\ncontent-length:4200\n\n${'x\0'.repeat(2100)}\0`], LIMIT_REASONS.frame],
  ])('%s: nothing of it is delivered, the socket is closed at once and no reconnection follows', async (_, frameLimits, chunks, reason) => {
    makeConnection({ frameLimits })
    const socket = await openConnected()
    socket.push(messageFrame('before'))
    for (const chunk of chunks) socket.push(chunk)
    socket.push(messageFrame('after'))
    expect(events.failed.mock.calls).toEqual([[reason]])
    expect(events.message.mock.calls.map(([message]) => message.body)).toEqual(['before'])
    expect(socket.readyState).not.toBe(OPEN)
    expect(socket.sent).toEqual([]) // no DISCONNECT for a broker that broke the limits
    await vi.advanceTimersByTimeAsync(60_000)
    expect(broker.sockets).toHaveLength(1)
    expect(events.disconnected).toHaveBeenCalledOnce()
    expect(events.ended).toHaveBeenCalledOnce()
  })

  it('frames up to the limits pass whole, however many and however split', async () => {
    makeConnection({ frameLimits: limits })
    const socket = await openConnected()
    const atLimit = 'x'.repeat(limits.maxFrameBytes - messageFrame('').length)
    // The first content-length counts: the body holds NULs, and the byte after it ends the frame.
    const counted = `MESSAGE\nsubscription:sub-0\ncontent-length:5\ncontent-length:zz\n\na\0b\0cX`
    const stream = [
      messageFrame(atLimit),
      messageFrame('h', headers(5)), // 8 with the three of every message
      messageFrame('l', { long: 'z'.repeat(250) }),
      counted,
      ...Array(20).fill(messageFrame('y'.repeat(3000))),
    ].join('')
    for (let at = 0; at < stream.length; at += 1000) socket.push(stream.slice(at, at + 1000))
    expect(events.failed).not.toHaveBeenCalled()
    const bodies = events.message.mock.calls.map(([message]) => message.body)
    expect(bodies.slice(0, 4)).toEqual([atLimit, 'h', 'l', 'a\0b\0c'])
    expect(bodies).toHaveLength(24)
  })

  // The tracker skips bodies rather than walking them: it must end each frame exactly where the
  // library does, or the library gets half a frame, a whole one waits for the next message, or the
  // rest of a body is counted as the next frame's lines. Each of these frames holds a trap for that.
  const tricky = [
    // A NUL inside a content-length body, then more than a line's limit of body.
    [`MESSAGE\nsubscription:sub-0\ncontent-length:302\n\na\0${'x'.repeat(300)}\0`, `a\0${'x'.repeat(300)}`],
    // Heart-beats between frames, CR LF lines, a body of multi-byte characters.
    ['\r\n\n', null],
    ['MESSAGE\r\nsubscription:sub-0\r\ndestination:/t\r\n\r\n温度 ✓ ok\0', '温度 ✓ ok'],
    // Only the first content-length counts; a name that merely begins like it does not.
    ['MESSAGE\nsubscription:sub-0\ncontent-length:3\ncontent-length:0\n\nx\0y\0', 'x\0y'],
    ['MESSAGE\r\nsubscription:sub-0\r\ncontent-lengthy:1\r\ncontent-length:4\r\n\r\n\0\0\0\0\0', '\0\0\0\0'],
    ['MESSAGE\nsubscription:sub-0\ncontent-lengt:1\ncontent-length:301\n\na' + 'x'.repeat(300) + '\0', 'a' + 'x'.repeat(300)],
    ['MESSAGE\nsubscription:sub-0\ncontent-length:0\n\n\0', ''],
    ['\n', null],
  ]
  const trickyStream = tricky.map(([raw]) => raw).join('')
  const trickyBodies = tricky.map(([, body]) => body).filter((body) => body !== null)
  // Where each frame ends, in `units` (text: the string's, bytes: UTF-8's).
  const frameEnds = (units) => {
    let end = 0
    return tricky.flatMap(([raw, body]) => ((end += units(raw).length), body === null ? [] : [end]))
  }

  it.each([
    ['text', (text) => text, (socket, piece) => socket.push(piece)],
    ['bytes', (text) => new TextEncoder().encode(text), (socket, piece) => socket.push(piece.slice().buffer)],
  ])('frames end where the library ends them, wherever the %s of a WebSocket message are cut', async (_, units, push) => {
    makeConnection({ frameLimits: limits })
    const socket = await openConnected()
    const stream = units(trickyStream)
    const ends = frameEnds(units)
    for (let cut = 0; cut <= stream.length; cut++) {
      const before = events.message.mock.calls.length
      push(socket, stream.slice(0, cut))
      // Every frame whole in the first part is delivered at once, and nothing of the next.
      expect(events.message.mock.calls.length - before).toBe(ends.filter((end) => end <= cut).length)
      push(socket, stream.slice(cut))
      expect(events.message.mock.calls.slice(before).map(([message]) => message.body)).toEqual(trickyBodies)
    }
    expect(events.failed).not.toHaveBeenCalled()
  })

  it('the library gets whole frames only, and each as soon as its message has come', () => {
    const bytes = new TextEncoder().encode(trickyStream)
    // Where the data may be cut for the library: at a frame's end, or anywhere between frames.
    let start = 0
    const pieces = tricky.map(([raw, body]) => ({ start, end: (start += new TextEncoder().encode(raw).length), between: body === null }))
    const handedOn = (cut) => {
      const piece = pieces.find(({ start, end }) => start < cut && cut <= end)
      return !piece || piece.between || cut === piece.end ? cut : piece.start
    }
    for (let cut = 0; cut <= bytes.length; cut++) {
      const socket = { onmessage: null }
      const guarded = new GuardedSocket(socket, { limits, onBroken: () => expect.unreachable() })
      const got = []
      guarded.onmessage = ({ data }) => got.push(new Uint8Array(data))
      socket.onmessage({ data: bytes.slice(0, cut).buffer })
      socket.onmessage({ data: bytes.slice(cut).buffer })
      expect(got.map((part) => part.length)).toEqual([handedOn(cut), bytes.length - handedOn(cut)])
      expect(new Uint8Array([...got[0], ...got[1]])).toEqual(bytes)
    }
  })

  it('a stream in pieces of one byte gets the same messages', async () => {
    makeConnection({ frameLimits: limits })
    const socket = await openConnected()
    const bytes = new TextEncoder().encode(trickyStream)
    for (let at = 0; at < bytes.length; at++) socket.push(bytes.slice(at, at + 1).buffer)
    expect(events.message.mock.calls.map(([message]) => message.body)).toEqual(trickyBodies)
    expect(events.failed).not.toHaveBeenCalled()
  })

  // A frame of exactly the limit passes and one byte more breaks it, with either kind of body and
  // wherever it is cut: the counts carry over from one WebSocket message to the next, and start at
  // the frame's command, not at the heart-beats before it.
  const small = { ...limits, maxFrameBytes: 96 }
  const sized = (bytes, counted) => {
    const head = `MESSAGE\nsubscription:sub-0\n${counted ? 'content-length:00\n' : ''}\n`
    const body = 'b'.repeat(bytes - head.length - 1)
    return counted ? head.replace('00', String(body.length).padStart(2, '0')) + body + '\0' : head + body + '\0'
  }
  it.each([
    ['ended by its NUL', false],
    ['of a content-length', true],
  ])('the frame limit holds for a frame %s, cut anywhere', async (_, counted) => {
    for (const [bytes, reasons] of [[small.maxFrameBytes, []], [small.maxFrameBytes + 1, [[LIMIT_REASONS.frame]]]]) {
      const raw = '\r\n' + sized(bytes, counted)
      expect(raw).toHaveLength(bytes + 2)
      for (let cut = 1; cut < raw.length; cut++) {
        makeConnection({ frameLimits: small })
        const socket = await openConnected()
        socket.push(raw.slice(0, cut))
        socket.push(raw.slice(cut))
        expect(events.failed.mock.calls).toEqual(reasons)
        expect(events.message.mock.calls).toHaveLength(reasons.length === 0 ? 1 : 0)
        connection.retire()
      }
    }
  })
})

describe('arrival times', () => {
  it('each message carries the time its WebSocket message arrived; frames of one message share it', async () => {
    const socket = await openConnected()
    const start = Date.now()
    socket.push(messageFrame('a'))
    await vi.advanceTimersByTimeAsync(30)
    socket.push(messageFrame('b') + messageFrame('c'))
    await vi.advanceTimersByTimeAsync(30)
    const split = messageFrame('d')
    socket.push(split.slice(0, 10))
    await vi.advanceTimersByTimeAsync(30)
    socket.push(split.slice(10))
    expect(events.message.mock.calls.map(([{ body, receivedAt }]) => [body, receivedAt - start])).toEqual([
      ['a', 0], ['b', 30], ['c', 30], ['d', 90],
    ])
  })
})
