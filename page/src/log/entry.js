import dayjs from 'dayjs'
import { highlightJson } from './highlight.js'

export const timeFormat = 'YYYY-MM-DD HH:mm:ss.SSS'

// One log entry: the local arrival time in brackets, then the body highlighted as JSON. The body
// is text already decoded from UTF-8; only its highlighted, escaped form reaches the log.
export function buildEntry(body, arrivedAt = new Date()) {
  return `[${dayjs(arrivedAt).format(timeFormat)}] ${highlightJson(body)}`
}

// A received message kept as it came: its body and arrival time. Its string form is the entry's
// HTML, built only when asked for, so that a burst costs one cheap append per message and only
// entries that reach the screen are ever highlighted.
export class LogEntry {
  constructor(body, arrivedAt = Date.now()) {
    this.body = body
    this.arrivedAt = arrivedAt
  }

  toString() {
    return buildEntry(this.body, this.arrivedAt)
  }
}
