import dayjs from 'dayjs'
import { highlightJson } from './highlight.js'

export const timeFormat = 'YYYY-MM-DD HH:mm:ss.SSS'

// One log entry: the local arrival time in brackets, then the body highlighted as JSON. The body
// is text already decoded from UTF-8; only its highlighted, escaped form reaches the log.
export function buildEntry(body, arrivedAt = new Date()) {
  return `[${dayjs(arrivedAt).format(timeFormat)}] ${highlightJson(body)}`
}
