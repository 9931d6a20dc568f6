import dayjs from 'dayjs'
import { highlightJson } from './highlight.js'

export const timeFormat = 'YYYY-MM-DD HH:mm:ss.SSS'

// One log entry: the local arrival time in brackets, then the body highlighted as JSON. The body
// is text already decoded from UTF-8; only its highlighted, escaped form reaches the log.
export function buildEntry(body, arrivedAt = new Date()) {
  return `[${dayjs(arrivedAt).format(timeFormat)}] ${highlightJson(body)}`
}

const utf8 = new TextEncoder()

// A received message kept as it came: its body, arrival time (ms), the frame's headers, the
// body's size in bytes and the headers' (`headerBytes`: what they add to the message's weight in
// the recording); `gap` is set on the first message after a reconnection ({ reconnectedAt,
// downMs }). Its string form is the entry's HTML, built only when asked for, so that a burst costs
// one cheap append per message and only entries that reach the screen are ever highlighted.
export class LogEntry {
  constructor(body, arrivedAt = Date.now(), { headers = {}, size, headerBytes = 0, gap = null } = {}) {
    this.body = body
    this.arrivedAt = typeof arrivedAt === 'number' ? arrivedAt : arrivedAt.getTime()
    this.headers = headers
    this.size = size ?? utf8.encode(body).length
    this.headerBytes = headerBytes
    this.gap = gap
  }

  toString() {
    return buildEntry(this.body, this.arrivedAt)
  }
}
