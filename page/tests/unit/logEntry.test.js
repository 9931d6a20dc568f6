import { describe, expect, it } from 'vitest'
import { LogEntry, buildEntry } from '../../src/log/entry.js'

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
