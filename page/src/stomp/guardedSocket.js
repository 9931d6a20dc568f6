import { FrameLimits, LIMIT_REASONS } from './frameLimits.js'

const utf8 = new TextEncoder()

// The broker's WebSocket as the STOMP library sees it. Every message from the broker is stamped
// with the time it arrived (`receivedAt`, read while the library handles it) and checked against
// the frame limits before the library parses it. Data that breaks a limit never reaches the
// library, nor does anything after it: `onBroken(reason)` is told instead, once.
//
// The library gets whole frames only: the part of a frame still open at the end of a message waits
// here, as bytes, until the message that ends it. The library would keep it as an array of numbers
// eight times its size, and parse a frame that then breaks the limits for nothing.
export class GuardedSocket {
  constructor(socket, { onBroken, limits, now = Date.now }) {
    this.socket = socket
    this.frames = new FrameLimits(limits)
    this.onBroken = onBroken
    this.now = now
    this.receivedAt = null
    this.broken = false
    this.open = [] // the pieces of the frame still open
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
      this.open = []
      this.onBroken(LIMIT_REASONS[broken])
      return
    }
    const { complete } = this.frames
    const whole = complete === 0 ? new Uint8Array(0) : joined([...this.open, bytes.subarray(0, complete)])
    if (complete > 0) this.open = []
    if (complete < bytes.length) this.open.push(bytes.subarray(complete))
    // Handed on even when empty: any data from the broker counts for the heart-beat watch.
    this.onmessage?.({ data: ownBuffer(whole) })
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

// The bytes as an ArrayBuffer of their own, copied only when they are part of a larger one.
function ownBuffer(bytes) {
  const { buffer, byteOffset, byteLength } = bytes
  return byteOffset === 0 && byteLength === buffer.byteLength ? buffer : buffer.slice(byteOffset, byteOffset + byteLength)
}

function joined(pieces) {
  if (pieces.length === 1) return pieces[0]
  const whole = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0))
  let at = 0
  for (const piece of pieces) {
    whole.set(piece, at)
    at += piece.length
  }
  return whole
}
