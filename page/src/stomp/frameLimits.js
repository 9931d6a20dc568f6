// What a broker may send in one frame, checked on the raw WebSocket data before the STOMP library
// parses it: the library collects a frame byte by byte with no bound, so a broker that sends a
// huge frame, countless headers or a frame that never ends would take the page's memory.
const MiB = 1024 * 1024
export const FRAME_LIMITS = Object.freeze({ maxFrameBytes: 16 * MiB, maxHeaders: 256, maxLineBytes: 64 * 1024 })

// What the user reads after "STOMP连接失败：".
export const LIMIT_REASONS = Object.freeze({
  frame: '消息过大（超过 16 MB）',
  headers: '头部过多（超过 256 个）',
  line: '头部过长（超过 64 KB）',
})

const NUL = 0
const LF = 10
const CR = 13
const COLON = 58
const CONTENT_LENGTH = new TextEncoder().encode('content-length')

// Where the tracker stands; the same states as the library's parser, so that both agree on where
// every frame ends.
const BETWEEN = 0 // before a frame: NUL, CR and LF are skipped
const COMMAND = 1
const HEADER_START = 2 // a header line or the empty line that ends the headers
const HEADER_NAME = 3 // up to the first colon, line feeds included, as the library reads it
const HEADER_VALUE = 4
const BODY_TO_NUL = 5
const BODY_FIXED = 6 // "content-length" bytes, then one byte that ends the frame whatever it is

// Follows the frames through the data, chunk by chunk, and tells the first limit a frame breaks.
// A frame counts from its command's first byte to the byte that ends it, so one that never ends
// breaks the frame limit once that much has come.
export class FrameLimits {
  constructor(limits = FRAME_LIMITS) {
    this.limits = limits
    this.state = BETWEEN
    this.frameBytes = this.headers = this.lineBytes = 0
    this.decoder = new TextDecoder()
  }

  // `bytes`: a Uint8Array. Returns null, or the key of LIMIT_REASONS the data breaks. Sets
  // `complete`: how many bytes of the chunk lie before the frame still open at its end (all of
  // them when none is).
  check(bytes) {
    let at = 0
    this.complete = this.state === BETWEEN ? 0 : -1
    while (at < bytes.length) {
      at = this.step(bytes, at)
      const broken = this.broken()
      if (broken) return broken
      if (this.state === BETWEEN) this.complete = at
    }
    if (this.complete === -1) this.complete = 0
    return null
  }

  broken() {
    const { maxFrameBytes, maxHeaders, maxLineBytes } = this.limits
    if (this.frameBytes > maxFrameBytes) return 'frame'
    if (this.headers > maxHeaders) return 'headers'
    if (this.lineBytes > maxLineBytes) return 'line'
    return null
  }

  // Takes what it can from `at` on in the current state; returns where it stopped.
  step(bytes, at) {
    switch (this.state) {
      case BETWEEN:
        return this.between(bytes, at)
      case COMMAND:
        return this.lineUpTo(bytes, at, LF, () => this.startHeader())
      case HEADER_START:
        return this.headerStart(bytes, at)
      case HEADER_NAME:
        return this.lineUpTo(bytes, at, COLON, () => this.endName(), (from, to) => this.matchName(bytes, from, to))
      case HEADER_VALUE:
        return this.lineUpTo(bytes, at, LF, () => this.endHeader(), (from, to) => this.keepValue(bytes, from, to))
      case BODY_TO_NUL:
        return this.bodyToNul(bytes, at)
      default:
        return this.bodyFixed(bytes, at)
    }
  }

  between(bytes, at) {
    const byte = bytes[at]
    if (byte === NUL || byte === CR || byte === LF) return at + 1
    Object.assign(this, { state: COMMAND, frameBytes: 0, headers: 0, lineBytes: 0, contentLength: null })
    return at
  }

  // Counts the bytes up to `end` (or the chunk's end) into the line and the frame; `seen(from, to)`
  // gets the line's bytes, `done()` runs once `end` is taken.
  lineUpTo(bytes, at, end, done, seen = null) {
    const found = bytes.indexOf(end, at)
    const to = found === -1 ? bytes.length : found
    seen?.(at, to)
    this.lineBytes += to - at
    this.frameBytes += to - at
    if (found === -1) return to
    this.lineBytes++
    this.frameBytes++
    done()
    return found + 1
  }

  // The line just read stays counted until it has been checked: the next one starts at its name.
  startHeader() {
    this.state = HEADER_START
  }

  headerStart(bytes, at) {
    const byte = bytes[at]
    if (byte === CR) {
      this.frameBytes++
      return at + 1
    }
    if (byte === LF) {
      this.frameBytes++
      this.startBody()
      return at + 1
    }
    // Only the first "content-length" counts, as in the library.
    Object.assign(this, { state: HEADER_NAME, lineBytes: 0, nameBytes: 0, naming: this.contentLength === null })
    return at
  }

  // Whether the name read so far is still a prefix of "content-length".
  matchName(bytes, from, to) {
    for (let at = from; at < to && this.naming; at++, this.nameBytes++) {
      this.naming = this.nameBytes < CONTENT_LENGTH.length && bytes[at] === CONTENT_LENGTH[this.nameBytes]
    }
  }

  // The value is kept only for the first "content-length".
  endName() {
    this.value = this.naming && this.nameBytes === CONTENT_LENGTH.length ? [] : null
    this.state = HEADER_VALUE
  }

  keepValue(bytes, from, to) {
    if (this.value === null) return
    for (let at = from; at < to; at++) if (bytes[at] !== CR) this.value.push(bytes[at])
  }

  endHeader() {
    this.headers++
    if (this.value !== null) this.contentLength = this.decoder.decode(new Uint8Array(this.value))
    this.startHeader()
  }

  startBody() {
    this.lineBytes = 0
    if (this.contentLength === null) {
      this.state = BODY_TO_NUL
      return
    }
    // The library counts down from parseInt of the value: a value that is not a number, or is
    // negative, never reaches zero, and the frame never ends.
    const length = parseInt(this.contentLength, 10)
    this.remaining = Number.isInteger(length) && length >= 0 ? length : Infinity
    this.state = BODY_FIXED
  }

  bodyToNul(bytes, at) {
    const found = bytes.indexOf(NUL, at)
    const to = found === -1 ? bytes.length : found + 1
    this.frameBytes += to - at
    if (found !== -1) this.state = BETWEEN
    return to
  }

  bodyFixed(bytes, at) {
    const taken = Math.min(this.remaining, bytes.length - at)
    this.remaining -= taken
    this.frameBytes += taken
    at += taken
    if (this.remaining > 0 || at === bytes.length) return at
    this.frameBytes++ // the byte after the body ends the frame
    this.state = BETWEEN
    return at + 1
  }
}
