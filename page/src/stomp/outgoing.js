// What the send panel hands over, checked and turned into one SEND frame.
//   draft   { destination, contentType, headers: [{ name, value }, ...], body }
//   frame   { destination, headers (in the order they go over the wire), body }
// The STOMP client writes the frame: it escapes header values as the negotiated version requires
// and appends content-length, the UTF-8 bytes of the body, after the other headers; `headers`
// here already holds that value, so the log and the recording show what the broker gets.
export const CONTENT_TYPES = Object.freeze(['application/json', 'text/plain'])

// Headers the panel sets itself; an extra row may not replace them.
const FRAME_HEADERS = new Set(['destination', 'content-type', 'content-length', 'receipt'])

const utf8 = new TextEncoder()

export const bodyBytes = (body) => utf8.encode(body).length

// A header line ends at a line feed (a carriage return may too), and its name at the first colon.
const breaksLine = (text) => /[\r\n]/.test(text)
const invalidName = (name) => name === '' || breaksLine(name) || name.includes(':') || FRAME_HEADERS.has(name)

// The rows that say something: a row left empty on both sides is ignored.
export const filledRows = (rows = []) => rows.filter(({ name, value }) => name !== '' || value !== '')

// { field, text } for the first problem ('destination', 'headers' or 'body', and the text the
// panel shows), or null when the draft can go.
export function draftProblem({ destination, contentType, headers, body }) {
  if (destination.trim() === '') return { field: 'destination', text: '请输入目标地址' }
  if (breaksLine(destination)) return { field: 'destination', text: '头部无效：destination' }
  const bad = filledRows(headers).find(({ name, value }) => invalidName(name) || breaksLine(value))
  if (bad) return { field: 'headers', text: `头部无效：${bad.name}` }
  if (contentType === 'application/json') {
    try {
      JSON.parse(body)
    } catch (error) {
      return { field: 'body', text: `JSON 格式错误：${error.message}` }
    }
  }
  return null
}

// The SEND frame of a draft without problems, asking for the receipt `receipt`.
export function sendFrame({ destination, contentType, headers, body }, receipt) {
  const frameHeaders = { destination, 'content-type': contentType }
  for (const { name, value } of filledRows(headers)) frameHeaders[name] ??= value
  frameHeaders.receipt = receipt
  // The client leaves the length out of a frame without a body.
  const length = bodyBytes(body)
  if (length > 0) frameHeaders['content-length'] = String(length)
  return { destination, headers: frameHeaders, body }
}
