// A change of the broker link, shown in the log's timeline between the messages: connected, lost
// (with the reason), reconnected, ended. It is no message: the recording, its counters and exports
// never hold one, and the log's limit counts messages only.
import dayjs from 'dayjs'
import { compactTimeFormat, timeFormat } from './entry.js'
import { escapeHtml } from './highlight.js'

const TEXTS = {
  connected: () => '已连接',
  lost: ({ reason }) => (reason ? `连接中断：${reason}` : '连接中断'),
  reconnected: ({ downMs }) => `已重连（中断 ${Math.round(downMs / 1000)} 秒）`,
  ended: () => '已断开',
}

export class LinkEvent {
  // kind: a key of TEXTS; at: ms; details: { reason } of a lost link, { downMs } of a reconnection.
  constructor(kind, at, details = {}) {
    this.kind = kind
    this.at = at
    this.details = details
  }

  get text() {
    return TEXTS[this.kind](this.details)
  }

  toString() {
    return this.html()
  }

  // One line of the log's HTML, with the compact log's time when `compact`; the reason may come
  // from the broker, so it is escaped.
  html({ compact = false } = {}) {
    return `[${dayjs(this.at).format(compact ? compactTimeFormat : timeFormat)}] ── ${escapeHtml(this.text)} ──`
  }
}

export const isLinkEvent = (entry) => entry instanceof LinkEvent

// Messages (oldest first) with the link events of their span put between them by time. Events
// older than the first message go in only when `complete` (no older message was left out).
export function withLinkEvents(messages, events, { complete }) {
  const from = complete || messages.length === 0 ? -Infinity : messages[0].arrivedAt
  const merged = []
  let next = events.findIndex((event) => event.at >= from)
  if (next < 0) next = events.length
  for (const message of messages) {
    while (next < events.length && events[next].at < message.arrivedAt) merged.push(events[next++])
    merged.push(message)
  }
  return merged.concat(events.slice(next))
}
