import dayjs from 'dayjs'
import { escapeHtml, highlightJson } from './highlight.js'
import { textPieces } from './textPieces.js'

export const timeFormat = 'YYYY-MM-DD HH:mm:ss.SSS'

const utf8 = new TextEncoder()

// The log shows at most this much of a body: highlighting and laying out a body of many megabytes
// would hold the page up for seconds. The inspector shows the rest on request.
export const SHOWN_BODY_BYTES = 64 * 1024

// The part of a body the log shows: all of it, or its first `limit` bytes of UTF-8 (never half a
// character), with `truncated` set. Only the head of a long body is ever encoded.
export function shownBody(body, limit = SHOWN_BODY_BYTES) {
  if (body.length * 3 <= limit) return { text: body, truncated: false } // at most 3 bytes a unit
  const head = utf8.encode(body.slice(0, limit))
  if (body.length <= limit && head.length <= limit) return { text: body, truncated: false }
  return { text: new TextDecoder().decode(head.subarray(0, limit), { stream: true }), truncated: true }
}

// One log entry: the local arrival time in brackets, then the body highlighted as JSON. The body
// is text already decoded from UTF-8; only its highlighted, escaped form reaches the log, between
// the entry's own `before` and `after` markup. A body over SHOWN_BODY_BYTES shows its head and
// "…（已截断，共 N 字节）", N being `size`; one longer than HIGHLIGHTED_BODY_CHARS is drawn as plain
// text in pieces (see cutEntry).
export function buildEntry(body, arrivedAt = new Date(), size = null, { before = '', after = '' } = {}) {
  const { text, truncated } = shownBody(body)
  const time = `[${dayjs(arrivedAt).format(timeFormat)}] `
  if (truncated) return cutEntry(text, time + before, truncatedMark(size ?? utf8.encode(body).length) + after)
  if (text.length > HIGHLIGHTED_BODY_CHARS) return cutEntry(text, time + before, after)
  return `${time}${before}${highlightJson(text)}${after}`
}

// Laid out in pieces of this many characters (see cutEntry).
export const HEAD_PIECE_CHARS = 8 * 1024
// The log highlights a body of at most this many characters, one piece: a 32 KB body's thousands
// of tokens took its arrival in the log over 50 ms, and its selection, which lays the log out again.
export const HIGHLIGHTED_BODY_CHARS = HEAD_PIECE_CHARS

const truncatedMark = (bytes) => `<span class="log-truncated">…（已截断，共 ${bytes} 字节）</span>`

// The head of a cut body or a long one, between `start` and `end` markup: plain text, as in the
// inspector (cut, it is no JSON; highlighted, its tens of thousands of tokens would each be an
// element to style, lay out and paint, a fifth of a second), in blocks of HEAD_PIECE_CHARS (.log-piece) that the log lays
// out only near the screen: shaping the whole head as one text took tens of milliseconds more.
function cutEntry(head, start, end) {
  const pieces = textPieces(head, HEAD_PIECE_CHARS)
  const last = pieces.length - 1
  return pieces
    .map((piece, index) => `<div class="log-piece">${index === 0 ? start : ''}${escapeHtml(piece)}${index === last ? end : ''}</div>`)
    .join('')
}

const SENT_MARK = '<span class="sent-mark">已发送 →</span> '

// The compact log's time: the day is rarely what a glance needs.
export const compactTimeFormat = 'HH:mm:ss.SSS'
// A compact line never shows more of a body than this (the line is cut to the log's width anyway).
export const COMPACT_BODY_CHARS = 400
// Line breaks, with the indentation around them, become one space on a compact line.
const LINE_BREAKS = /[ \t]*(?:\r\n|[\r\n\u2028\u2029])\s*/g

// The body of a compact line: on one line, and no longer than COMPACT_BODY_CHARS characters.
export function oneLine(body) {
  return body.slice(0, COMPACT_BODY_CHARS * 2).replace(LINE_BREAKS, ' ').slice(0, COMPACT_BODY_CHARS)
}

// One line of the compact log: the time, the destination when given, the body highlighted on one
// line, between the entry's own `before` and `after` markup.
export function buildCompactLine(body, arrivedAt, { destination = null, before = '', after = '' } = {}) {
  const to = destination === null ? '' : `<span class="log-destination">${escapeHtml(destination)}</span> `
  return `[${dayjs(arrivedAt).format(compactTimeFormat)}] ${to}${before}${highlightJson(oneLine(body))}${after}`
}

// What an outgoing entry says after its body about the broker's receipt.
export const RECEIPT_MARKS = Object.freeze({ pending: '', confirmed: '已确认', unconfirmed: '未确认' })

// A message kept as it came or went: its body, time (ms; of arrival, or of sending for an outgoing
// one), the frame's headers, the body's size in bytes and the headers' (`headerBytes`: what they
// add to the message's weight in the recording); `direction` is 'in' for a received message and
// 'out' for one sent, which also has a `receipt` state (a key of RECEIPT_MARKS); `gap` is set on
// the first message after a reconnection ({ reconnectedAt, downMs }). Its string form is the
// entry's HTML, built only when asked for, so that a burst costs one cheap append per message and
// only entries that reach the screen are ever highlighted.
export class LogEntry {
  constructor(body, arrivedAt = Date.now(), { headers = {}, size, headerBytes = 0, gap = null, direction = 'in' } = {}) {
    this.body = body
    this.arrivedAt = typeof arrivedAt === 'number' ? arrivedAt : arrivedAt.getTime()
    this.headers = headers
    this.size = size ?? utf8.encode(body).length
    this.headerBytes = headerBytes
    this.gap = gap
    this.direction = direction
    if (direction === 'out') this.receipt = 'pending'
  }

  toString() {
    return this.html()
  }

  // The entry's HTML: in full, or as one compact line ({ compact: true }) that names its
  // destination when `withDestination`.
  html({ compact = false, withDestination = false } = {}) {
    const outgoing = this.direction === 'out'
    const mark = outgoing && RECEIPT_MARKS[this.receipt]
    const marks = outgoing ? { before: SENT_MARK, after: mark && ` <span class="receipt-mark is-${this.receipt}">${mark}</span>` } : {}
    if (!compact) return buildEntry(this.body, this.arrivedAt, this.size, marks)
    const destination = withDestination ? (this.headers.destination ?? '') : null
    return buildCompactLine(this.body, this.arrivedAt, { destination, ...marks })
  }
}
