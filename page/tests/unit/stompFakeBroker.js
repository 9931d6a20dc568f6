// A scripted stand-in for the browser's WebSocket, for STOMP tests on fake timers: tests read the
// exact text the client sent and push broker data (text or bytes) in whatever pieces they like.
export const CONNECTING = 0
export const OPEN = 1
export const CLOSING = 2
export const CLOSED = 3

export class FakeSocket {
  constructor(url, protocols) {
    this.url = url
    this.protocols = protocols
    this.readyState = CONNECTING
    this.sent = []
    this.onopen = null
    this.onmessage = null
    this.onclose = null
    this.onerror = null
  }

  // Broker side.
  accept() {
    this.readyState = OPEN
    this.onopen?.({})
  }

  push(data) {
    this.onmessage?.({ data })
  }

  pushBytes(...chunks) {
    for (const chunk of chunks) this.push(new TextEncoder().encode(chunk).buffer)
  }

  drop(code = 1006, reason = '') {
    if (this.readyState === CLOSED) return
    this.readyState = CLOSED
    this.onclose?.({ code, reason, wasClean: false })
  }

  // Client side. A close completes in a later task, as in a browser.
  send(data) {
    if (this.readyState !== OPEN) throw new Error('send on a socket that is not open')
    this.sent.push(data)
  }

  close() {
    if (this.readyState >= CLOSING) return
    this.readyState = CLOSING
    setTimeout(() => this.drop(1000), 0)
  }

  // The frames sent so far, heart-beats ("\n") included.
  takeSent() {
    const sent = this.sent
    this.sent = []
    return sent
  }
}

// Records every socket the client opens.
export class FakeBroker {
  constructor() {
    this.sockets = []
    this.createSocket = (url, protocols) => {
      const socket = new FakeSocket(url, protocols)
      this.sockets.push(socket)
      return socket
    }
  }

  // A constructor to stand in for the global WebSocket.
  get WebSocket() {
    const createSocket = this.createSocket
    return function WebSocket(url, protocols) {
      return createSocket(url, protocols)
    }
  }

  get socket() {
    return this.sockets.at(-1)
  }
}

export function frame(command, headers = {}, body = '') {
  const lines = [command, ...Object.entries(headers).map(([name, value]) => `${name}:${value}`)]
  return `${lines.join('\n')}\n\n${body}\0`
}

export const connectedFrame = (headers = { version: '1.2', 'heart-beat': '0,0' }) => frame('CONNECTED', headers)
export const messageFrame = (body, headers = {}) =>
  frame('MESSAGE', { subscription: 'sub-0', destination: '/topic/t', 'message-id': 'm-1', ...headers }, body)
