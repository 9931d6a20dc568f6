// Messages as they cross to the program's capture and back. The page's entries keep the frame's
// headers as an object (first occurrence of a name, in frame order); the capture keeps them as
// [name, value] pairs.
import { LogEntry } from '../log/entry.js'

export function toWire(entry) {
  const headers = entry.headers ?? {}
  return {
    receivedAt: entry.arrivedAt,
    destination: headers.destination ?? '',
    messageId: headers['message-id'] ?? '',
    headers: Object.entries(headers),
    body: entry.body,
    direction: entry.direction ?? 'in',
  }
}

export function fromWire({ seq, receivedAt, headers = [], body, size, direction = 'in' }) {
  const named = {}
  for (const [name, value] of headers) if (!Object.hasOwn(named, name)) named[name] = value
  const entry = new LogEntry(body, receivedAt, { headers: named, size, direction })
  entry.seq = seq
  return entry
}
