// A scripted STOMP-over-WebSocket broker on 127.0.0.1 for end-to-end tests: it records every
// WebSocket message a client sends, exactly as sent (text or bytes), and answers only as told.
//   const broker = await startBroker({ answerConnect: true })
//   const peer = await broker.nextPeer()      // peer.protocols, peer.received, peer.send(...)
//   const frame = await peer.nextMessage()    // { data, isBinary }
//   broker.frames                             // every text frame of every peer: { command, headers, body }
//   await broker.stop()
import { WebSocketServer } from 'ws'

export const CONNECTED = 'CONNECTED\nversion:1.2\nheart-beat:0,0\n\n\0'

export function stompFrame(command, headers = {}, body = '') {
  const lines = [command, ...Object.entries(headers).map(([name, value]) => `${name}:${value}`)]
  return `${lines.join('\n')}\n\n${body}\0`
}

// The STOMP frames of a text message, the line feeds of heart-beats between them left out.
export function parseFrames(text) {
  return text
    .split('\0')
    .filter((frame) => frame.trim() !== '')
    .map((frame) => {
      const [head, ...rest] = frame.replace(/^\n+/, '').split('\n\n')
      const [command, ...lines] = head.split('\n')
      const headers = Object.fromEntries(lines.map((line) => [line.slice(0, line.indexOf(':')), line.slice(line.indexOf(':') + 1)]))
      return { command, headers, body: rest.join('\n\n') }
    })
}

export function messageFrame(body, headers = {}) {
  return stompFrame('MESSAGE', { subscription: 'sub-0', destination: '/topic/t', 'message-id': 'm', ...headers }, body)
}

class Peer {
  constructor(socket, request, { answerConnect, connected, answerDisconnect, frames }) {
    this.socket = socket
    this.protocols = (request.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim()).filter(Boolean)
    this.path = request.url
    this.received = []
    this.waiters = []
    this.closed = new Promise((resolve) => socket.once('close', (code) => resolve(code)))
    socket.on('message', (data, isBinary) => {
      const message = { data: isBinary ? Buffer.from(data) : data.toString('utf8'), isBinary }
      this.received.push(message)
      if (!isBinary) frames.push(...parseFrames(message.data))
      if (!isBinary && answerConnect && message.data.startsWith('CONNECT\n')) this.send(connected)
      if (!isBinary && answerDisconnect && message.data.startsWith('DISCONNECT\n')) {
        const receipt = /\nreceipt:([^\n]*)/.exec(message.data)?.[1]
        this.send(stompFrame('RECEIPT', { 'receipt-id': receipt }))
      }
      this.waiters.splice(0).forEach((wake) => wake())
    })
  }

  send(data) {
    if (this.socket.readyState === this.socket.OPEN) this.socket.send(data)
  }

  // Resolves with the next message not yet taken, waiting for it up to timeoutMs.
  async nextMessage(timeoutMs = 10_000) {
    this.taken ??= 0
    const deadline = Date.now() + timeoutMs
    while (this.received.length <= this.taken) {
      const left = deadline - Date.now()
      if (left <= 0) throw new Error(`no WebSocket message from the page within ${timeoutMs} ms`)
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left)
        this.waiters.push(() => { clearTimeout(timer); resolve() })
      })
    }
    return this.received[this.taken++]
  }

  close(code = 1000, reason = '') {
    this.socket.close(code, reason)
  }

  drop() {
    this.socket.terminate()
  }
}

// answerConnect: reply to every CONNECT with `connected`; answerDisconnect: reply to DISCONNECT
// with its RECEIPT. Sub-protocol: the server picks the client's last offer, as brokers pick the
// newest version they share.
export async function startBroker({ answerConnect = true, connected = CONNECTED, answerDisconnect = true } = {}) {
  const server = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    perMessageDeflate: false,
    handleProtocols: (protocols) => [...protocols].at(-1) ?? false,
  })
  await new Promise((resolve, reject) => {
    server.once('listening', resolve)
    server.once('error', reject)
  })
  const peers = []
  const frames = []
  const waiting = []
  server.on('connection', (socket, request) => {
    const peer = new Peer(socket, request, { answerConnect, connected, answerDisconnect, frames })
    peers.push(peer)
    waiting.splice(0).forEach((wake) => wake())
  })
  let handedOut = 0
  return {
    url: `ws://127.0.0.1:${server.address().port}/ws`,
    peers,
    frames,
    async nextPeer(timeoutMs = 15_000) {
      const deadline = Date.now() + timeoutMs
      while (peers.length <= handedOut) {
        const left = deadline - Date.now()
        if (left <= 0) throw new Error(`the page opened no WebSocket within ${timeoutMs} ms`)
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left)
          waiting.push(() => { clearTimeout(timer); resolve() })
        })
      }
      return peers[handedOut++]
    },
    async stop() {
      for (const peer of peers) peer.socket.terminate()
      await new Promise((resolve) => server.close(resolve))
    },
  }
}
