// Messages as they cross to the program's capture and back. The page's entries keep the frame's
// headers as an object (first occurrence of a name, in frame order); the capture keeps them as
// [name, value] pairs.
import { LogEntry } from '../log/entry.js'

export function toWire(entry) {
  return wireMessage(entry.body, entry.arrivedAt, entry.headers, entry.direction)
}

// A received message as the broker worker delivers it ({ body, headers, receivedAt }), straight to
// the wire: one the page only saves gets no log entry.
export function receivedToWire({ body, headers, receivedAt }) {
  return wireMessage(body, receivedAt, headers, 'in')
}

function wireMessage(body, receivedAt, headers = {}, direction = 'in') {
  return {
    receivedAt,
    destination: headers.destination ?? '',
    messageId: headers['message-id'] ?? '',
    headers: Object.entries(headers),
    body,
    direction,
  }
}

export function fromWire({ seq, receivedAt, headers = [], body, size, direction = 'in' }) {
  const named = {}
  for (const [name, value] of headers) if (!Object.hasOwn(named, name)) named[name] = value
  const entry = new LogEntry(body, receivedAt, { headers: named, size, direction })
  entry.seq = seq
  return entry
}
