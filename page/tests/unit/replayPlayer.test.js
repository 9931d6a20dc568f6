import { describe, expect, it, vi } from 'vitest'
import { CaptureWindow } from '../../src/captures/captureWindow.js'
import { ReplayPlayer } from '../../src/captures/replayPlayer.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'

// A clock that only moves when the player waits.
function virtualClock() {
  const clock = { time: 0, waits: [] }
  clock.now = () => clock.time
  clock.wait = async (ms) => {
    clock.waits.push(ms)
    clock.time += ms
  }
  return clock
}

// A player over a capture of `count` messages a second apart (seq n arrived at n - 1 s).
function player(count = 6, { pageSize = 4, arrivals } = {}) {
  const fake = new FakeCaptures()
  const messages = numbered(count).map((m, index) => (arrivals ? { ...m, receivedAt: arrivals[index] } : m))
  const capture = fake.add(messages)
  const window = new CaptureWindow(fake.api(), { capture, total: count, pageSize })
  const clock = virtualClock()
  const delivered = [] // [virtual time, seqs]
  const stops = []
  const replay = new ReplayPlayer(window, {
    clock,
    deliver: (entries) => delivered.push([clock.time, entries.map((entry) => entry.seq)]),
    onStop: () => stops.push(clock.time),
  })
  return { replay, delivered, stops, clock }
}

describe('replay', () => {
  it.each([
    ['1× at the pace they arrived', 1, [[0, [1]], [1000, [2]], [2000, [3]], [3000, [4]], [4000, [5]], [5000, [6]]]],
    ['10× ten times as fast', 10, [[0, [1]], [100, [2]], [200, [3]], [300, [4]], [400, [5]], [500, [6]]]],
    ['最快 a page at a time, never waiting for the clock', Infinity, [[0, [1, 2, 3, 4]], [0, [5, 6]]]],
  ])('%s', async (_, factor, expected) => {
    const { replay, delivered, stops } = player()
    await replay.play(factor)
    expect(delivered).toEqual(expected)
    expect(stops).toHaveLength(1)
    expect(replay.position).toBe(7)
    expect(replay.playing).toBe(false)
  })

  it('takes messages due within one frame together', async () => {
    const arrivals = [0, 5, 10, 40, 45, 1000].map((ms) => 1_765_700_000_000 + ms)
    const { replay, delivered } = player(6, { arrivals, pageSize: 100 })
    await replay.play(1)
    expect(delivered.map(([, seqs]) => seqs)).toEqual([[1, 2, 3], [4, 5], [6]])
  })

  it('starts from any position; stop ends it at once, and play goes on from there', async () => {
    const { replay, delivered, stops, clock } = player()
    let wake
    clock.wait = (ms) => (ms > 0 ? new Promise((resolve) => (wake = resolve)) : Promise.resolve())
    const playing = replay.play(1, 3)
    await vi.waitUntil(() => wake)
    expect(delivered).toEqual([[0, [3]]]) // and waits a second for the next
    replay.stop()
    wake()
    await playing
    expect(delivered).toEqual([[0, [3]]])
    expect(stops).toHaveLength(1)
    expect(replay.position).toBe(4)
    await replay.play(Infinity)
    expect(delivered).toEqual([[0, [3]], [0, [4, 5, 6]]])
    expect(stops).toHaveLength(2)
  })

  it('a new play replaces the one under way', async () => {
    const { replay, delivered, stops } = player()
    const first = replay.play(1)
    const second = replay.play(Infinity, 5)
    await Promise.all([first, second])
    expect(delivered.flatMap(([, seqs]) => seqs).filter((seq) => seq < 5)).toEqual([])
    expect(delivered.flatMap(([, seqs]) => seqs)).toEqual([5, 6])
    expect(stops).toHaveLength(1)
  })
})
