import { describe, expect, it } from 'vitest'
import { Counters, counterParts, formatSize } from '../../src/workbench/counters.js'
import { Recording } from '../../src/workbench/recording.js'

const message = (n, size = 10, headerBytes = 0) => ({ n, size, headerBytes })
const kept = (recording) => recording.toArray().map((m) => m.n)

describe('recording bounds', () => {
  it.each([
    ['by count: the oldest go', { maxMessages: 3, maxBytes: 1000 }, [10, 10, 10, 10, 10], [2, 3, 4], 2, 30],
    ['by body bytes: as many oldest as it takes', { maxMessages: 100, maxBytes: 25 }, [10, 10, 10, 20], [3], 3, 20],
    ['exactly at both bounds nothing goes', { maxMessages: 2, maxBytes: 20 }, [10, 10], [0, 1], 0, 20],
    ['a body larger than the bound alone goes too', { maxMessages: 10, maxBytes: 15 }, [5, 20], [], 2, 0],
    // Empty bodies with many headers: the headers alone fill the budget.
    ['by header bytes too', { maxMessages: 100, maxBytes: 25 }, [[0, 10], [0, 10], [0, 10]], [1, 2], 1, 20],
  ])('%s', (_, limits, sizes, expectedKept, discarded, bytes) => {
    const recording = new Recording(limits)
    sizes.forEach((size, n) => recording.append(message(n, ...[size].flat())))
    expect(kept(recording)).toEqual(expectedKept)
    expect(recording.discarded).toBe(discarded)
    expect(recording.bytes).toBe(bytes)
    expect(recording.length).toBe(expectedKept.length)
  })

  it('keeps order and counts through many compactions, and clear starts anew', () => {
    const recording = new Recording({ maxMessages: 1000, maxBytes: Infinity })
    for (let n = 0; n < 20_000; n++) recording.append(message(n))
    expect(recording.length).toBe(1000)
    expect(recording.at(0).n).toBe(19_000)
    expect(recording.at(999).n).toBe(19_999)
    expect(recording.discarded).toBe(19_000)
    expect(recording.newest(3, (m) => m.n % 2 === 0).map((m) => m.n)).toEqual([19_994, 19_996, 19_998])
    recording.clear()
    expect([recording.length, recording.discarded, recording.bytes]).toEqual([0, 0, 0])
  })
})

describe('counters', () => {
  it('the rate is what arrived in the last five seconds, divided by five', () => {
    const counters = new Counters()
    const start = 1_000_000
    for (let t = 0; t < 10_000; t += 100) counters.record(start + t, 300) // 10 per second for 10 s
    expect(counters.rate(start + 9_999)).toBe(10)
    expect(counters.rate(start + 12_000)).toBe(5.8) // arrivals after 7.0 s: 7.1 .. 9.9
    expect(counters.rate(start + 14_899)).toBe(0.2)
    expect(counters.rate(start + 14_900)).toBe(0)
    expect([counters.received, counters.bytes]).toEqual([100, 30_000])
  })

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [64 * 1024 * 1024 * 10, '640.0 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text)
  })

  it('the counter line leaves out what is zero', () => {
    expect(counterParts({ received: 3, rate: 0.6, bytes: 900 })).toEqual(['已接收 3 条', '0.6 条/秒', '900 B'])
    expect(counterParts({ received: 250, rate: 12, bytes: 2048, hidden: 50, dropped: 9, evicted: 7, reconnects: 2 })).toEqual([
      '已接收 250 条', '12.0 条/秒', '2.0 KB', '未显示 50 条', '已丢弃 9 条', '移出记录 7 条', '重连 2 次',
    ])
  })
})
