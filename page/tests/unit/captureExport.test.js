import { McapStreamReader } from '@mcap/core'
import { describe, expect, it } from 'vitest'
import { exportPages } from '../../src/captures/captureExport.js'
import { CaptureWindow } from '../../src/captures/captureWindow.js'
import { fromWire } from '../../src/captures/wire.js'
import { jsonLine } from '../../src/workbench/exportFormats.js'
import { exportEntries } from '../../src/workbench/exporter.js'
import { parseFilter } from '../../src/workbench/filter.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'

// Bodies with differing leaves, so that CSV's columns only come together over all the pages.
const stored = numbered(23).map((m, index) => ({
  ...m,
  body: index % 3 === 0 ? `{"n":${index + 1},"extra":{"deep":"x${index}"}}` : index % 5 === 0 ? 'not json, "quoted"' : `{"n":${index + 1}}`,
}))

function replayWindow() {
  const fake = new FakeCaptures()
  const capture = fake.add(stored)
  return new CaptureWindow(fake.api(), { capture, total: stored.length, pageSize: 4 })
}

const text = async (parts) => new Blob(parts).text()

// The export's pieces as they were put, and its count.
async function exportedPieces(readPages, format) {
  const parts = []
  const { count } = await exportPages(readPages, format, (piece) => parts.push(piece))
  return { parts, count }
}

describe('export of a capture, a page at a time', () => {
  it('writes JSON Lines and CSV exactly as the export of the same messages held in memory', async () => {
    const window = replayWindow()
    const all = stored.map((m, index) => fromWire({ ...m, seq: index + 1 }))
    for (const format of ['jsonl', 'csv']) {
      const fromCapture = await exportedPieces(() => window.pages(), format)
      const inMemory = await exportEntries(all, format)
      expect(fromCapture.count).toBe(23)
      expect(await text(fromCapture.parts)).toBe(await text(inMemory.parts))
    }
  })

  it('takes a time range and a filter', async () => {
    const window = replayWindow()
    const start = stored[0].receivedAt
    const filter = parseFilter('topic/a')
    const { parts, count } = await exportedPieces(() => window.pages({ from: start + 4000, to: start + 12_000, filter }), 'jsonl')
    const lines = (await text(parts)).trimEnd().split('\n')
    expect(count).toBe(5)
    expect(lines).toEqual([5, 7, 9, 11, 13].map((seq) => jsonLine(fromWire({ ...stored[seq - 1], seq })).trimEnd()))
  })

  it('writes MCAP that reads back message for message', async () => {
    const window = replayWindow()
    const { parts, count } = await exportedPieces(() => window.pages(), 'mcap')
    expect(count).toBe(23)
    const reader = new McapStreamReader({ validateCrcs: true })
    reader.append(new Uint8Array(await new Blob(parts).arrayBuffer()))
    const records = []
    for (let record; (record = reader.nextRecord()); ) records.push(record)
    const topics = new Map(records.filter((r) => r.type === 'Channel').map((c) => [c.id, c.topic]))
    const messages = records.filter((r) => r.type === 'Message')
    expect(messages.map((m) => [m.sequence, Number(m.logTime / 1_000_000n), topics.get(m.channelId)])).toEqual(
      stored.map((m, index) => [index + 1, m.receivedAt, m.destination]),
    )
    const decoded = messages.map((m) => JSON.parse(new TextDecoder().decode(m.data)))
    expect(decoded).toEqual(stored.map((m) => (m.body.startsWith('{') ? JSON.parse(m.body) : m.body)))
  })
})
