import { FrameLimits, LIMIT_REASONS } from './frameLimits.js'

const utf8 = new TextEncoder()

// The broker's WebSocket as the STOMP library sees it. Every message from the broker is stamped
// with the time it arrived (`receivedAt`, read while the library handles it) and checked against
// the frame limits before the library parses it. Data that breaks a limit never reaches the
// library, nor does anything after it: `onBroken(reason)` is told instead, once.
export class GuardedSocket {
  constructor(socket, { onBroken, limits, now = Date.now }) {
    this.socket = socket
    this.frames = new FrameLimits(limits)
    this.onBroken = onBroken
    this.now = now
    this.receivedAt = null
    this.broken = false
    this.onmessage = null
    socket.onmessage = ({ data }) => this.receive(data)
  }

  receive(data) {
    if (this.broken) return
    this.receivedAt = this.now()
    // The library would encode a text message itself: it gets the bytes counted here instead.
    const bytes = typeof data === 'string' ? utf8.encode(data) : new Uint8Array(data)
    const broken = this.frames.check(bytes)
    if (broken) {
      this.broken = true
      this.onBroken(LIMIT_REASONS[broken])
      return
    }
    this.onmessage?.({ data: bytes.buffer })
  }

  get url() {
    return this.socket.url
  }

  get protocol() {
    return this.socket.protocol
  }

  get readyState() {
    return this.socket.readyState
  }

  get binaryType() {
    return this.socket.binaryType
  }

  set binaryType(type) {
    this.socket.binaryType = type
  }

  get onopen() {
    return this.socket.onopen
  }

  set onopen(handler) {
    this.socket.onopen = handler
  }

  get onclose() {
    return this.socket.onclose
  }

  set onclose(handler) {
    this.socket.onclose = handler
  }

  get onerror() {
    return this.socket.onerror
  }

  set onerror(handler) {
    this.socket.onerror = handler
  }

  send(data) {
    this.socket.send(data)
  }

  close(code, reason) {
    this.socket.close(code, reason)
  }
}
