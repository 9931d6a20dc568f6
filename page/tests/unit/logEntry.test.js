import { describe, expect, it } from 'vitest'
import { COMPACT_BODY_CHARS, HEAD_PIECE_CHARS, HIGHLIGHTED_BODY_CHARS, LogEntry, SHOWN_BODY_BYTES, buildEntry, shownBody } from '../../src/log/entry.js'

describe('log entries', () => {
  it.each([
    ['zero-padded local time with milliseconds', new Date(2021, 8, 5, 16, 3, 1, 123), '{}',
      '[2021-09-05 16:03:01.123] <span class="hljs-punctuation">{</span><span class="hljs-punctuation">}</span>'],
    ['24-hour clock, single-digit fields', new Date(2024, 0, 2, 3, 4, 5, 6), '7',
      '[2024-01-02 03:04:05.006] <span class="hljs-number">7</span>'],
    ['an empty body leaves the time and a blank', new Date(2021, 11, 31, 23, 59, 59, 999), '',
      '[2021-12-31 23:59:59.999] '],
    ['a body over several lines stays one entry', new Date(2021, 8, 5, 0, 0, 0, 0), 'a\nb',
      '[2021-09-05 00:00:00.000] a\nb'],
  ])('%s', (_, time, body, entry) => {
    expect(buildEntry(body, time)).toBe(entry)
    expect(String(new LogEntry(body, time))).toBe(entry)
    expect(String(new LogEntry(body, time.getTime()))).toBe(entry)
  })
})

describe('a huge body', () => {
  const KiB = 1024
  it.each([
    ['ASCII just at the limit is whole', 'a'.repeat(64 * KiB), 64 * KiB, false],
    ['one byte over keeps the first 64 KiB', 'a'.repeat(64 * KiB + 1), 64 * KiB, true],
    ['three-byte characters are never cut in half', '温'.repeat(30 * KiB), 21845 * 3, true],
    ['few characters, many bytes', '温'.repeat(21846), 21845 * 3, true],
    ['a short body is whole', '{"a":1}', 7, false],
  ])('%s', (_, body, shownBytes, truncated) => {
    const shown = shownBody(body)
    expect(new TextEncoder().encode(shown.text).length).toBe(shownBytes)
    expect(body.startsWith(shown.text)).toBe(true)
    expect(shown.truncated).toBe(truncated)
  })

  // The entry's markup as the log holds it.
  const drawn = (entry) => {
    const node = document.createElement('div')
    node.innerHTML = String(entry)
    return node
  }

  it('shows its head in the log, and says how big it is', () => {
    const body = `{"data":"${'x'.repeat(10 * 1024 * KiB)}"}`
    const entry = new LogEntry(body, new Date(2021, 8, 5, 0, 0, 0, 0), { size: body.length })
    expect(String(entry).length).toBeLessThan(SHOWN_BODY_BYTES + 1000)
    const node = drawn(entry)
    expect(node.textContent).toContain('x'.repeat(SHOWN_BODY_BYTES - 20))
    expect(node.textContent.endsWith(`…（已截断，共 ${body.length} 字节）`)).toBe(true)
    expect(node.querySelector('.log-piece:last-child > :last-child').className).toBe('log-truncated')
    expect(entry.body).toBe(body) // kept whole for the inspector and exports
  })

  it('draws its head as plain text in pieces, however many tokens it holds', () => {
    const body = `[${Array.from({ length: 5000 }, (_, n) => `{"n":${n},"note":"<b>&</b>"}`).join(',')}]`
    const node = drawn(new LogEntry(body, new Date(2021, 8, 5, 0, 0, 0, 0)))
    expect(node.textContent).toBe(`[2021-09-05 00:00:00.000] ${shownBody(body).text}…（已截断，共 ${body.length} 字节）`)
    const pieces = [...node.children]
    expect(pieces.every((piece) => piece.className === 'log-piece')).toBe(true)
    expect(pieces.length).toBe(Math.ceil(shownBody(body).text.length / HEAD_PIECE_CHARS))
    expect(node.querySelectorAll('*').length).toBe(pieces.length + 1) // and the mark: no tokens
  })

  // Under the cut, a body of more than one piece is drawn whole, as plain text in pieces; one piece
  // or less is highlighted.
  it.each([
    ['one piece', HIGHLIGHTED_BODY_CHARS, true],
    ['one piece and a character', HIGHLIGHTED_BODY_CHARS + 1, false],
    ['just under the cut', SHOWN_BODY_BYTES - 1, false],
  ])('draws a body of %s highlighted or in plain pieces', (_, length, highlighted) => {
    const record = '{"n":1,"note":"<b>&</b>"},'
    const items = record.repeat(Math.ceil(length / record.length)).slice(0, length - 2)
    const body = `[${items}]`
    expect(body.length).toBe(length)
    const node = drawn(new LogEntry(body, new Date(2021, 8, 5, 0, 0, 0, 0)))
    expect(node.textContent).toBe(`[2021-09-05 00:00:00.000] ${body}`)
    expect(node.querySelector('.log-truncated')).toBe(null)
    const pieces = node.querySelectorAll('.log-piece')
    expect(pieces.length).toBe(highlighted ? 0 : Math.ceil(length / HEAD_PIECE_CHARS))
    expect(node.querySelectorAll('.hljs-attr').length > 0).toBe(highlighted)
  })
})

describe('compact lines', () => {
  const at = new Date(2021, 8, 5, 16, 3, 1, 123).getTime()
  const text = (html) => {
    const node = document.createElement('div')
    node.innerHTML = html
    return node.textContent
  }
  const long = `{"note":"${'x'.repeat(1000)}"}`

  it.each([
    ['a pretty-printed body goes on one line', new LogEntry('{\n  "a": 1,\n  "b": [\n    2\n  ]\n}', at), {},
      '[16:03:01.123] { "a": 1, "b": [ 2 ] }'],
    ['carriage returns and blank lines too', new LogEntry('[1,\r\n\r\n  2,\r3]', at), {}, '[16:03:01.123] [1, 2, 3]'],
    ['a long body is cut', new LogEntry(long, at), {}, `[16:03:01.123] ${long.slice(0, COMPACT_BODY_CHARS)}`],
    ['the destination, when asked for', new LogEntry('{}', at, { headers: { destination: '/topic/<d>' } }), { withDestination: true },
      '[16:03:01.123] /topic/<d> {}'],
    ['a sent message keeps its marks', Object.assign(new LogEntry('{"ping":1}', at, { direction: 'out' }), { receipt: 'confirmed' }), {},
      '[16:03:01.123] 已发送 → {"ping":1} 已确认'],
  ])('%s', (_, entry, options, line) => {
    const html = entry.html({ compact: true, ...options })
    expect(text(html)).toBe(line)
    expect(html).not.toContain('<b') // markup in a body or destination stays text
    expect(html).toContain('hljs-') // still highlighted
  })

  it('leaves the full entry as it was', () => {
    const entry = new LogEntry('{\n"a": 1}', at)
    expect(entry.html()).toBe(String(entry))
    expect(text(entry.html())).toBe('[2021-09-05 16:03:01.123] {\n"a": 1}')
  })
})
