import { McapStreamReader } from '@mcap/core'
import { describe, expect, it } from 'vitest'
import { McapExport } from '../../src/captures/mcapExport.js'

const decoder = new TextDecoder()

async function exportAll(messages, options) {
  const pieces = []
  const mcap = new McapExport((piece) => pieces.push(piece), options)
  await mcap.start()
  for (const message of messages) await mcap.add(message)
  await mcap.finish()
  return pieces
}

function readBack(pieces) {
  const reader = new McapStreamReader({ validateCrcs: true })
  const records = []
  for (const piece of pieces) {
    reader.append(piece)
    for (let record; (record = reader.nextRecord()); ) records.push(record)
  }
  expect(reader.done()).toBe(true)
  return records
}

const messages = [
  { seq: 1, receivedAt: 1_765_700_000_123, destination: '/topic/a', body: '{"temp": 21.5, "big": 12345678901234567890}' },
  { seq: 2, receivedAt: 1_765_700_000_456, destination: '/topic/b', body: 'plain text, "quoted"' },
  { seq: 3, receivedAt: 1_765_700_001_000, destination: '/topic/a', body: '[1,2,3]' },
  { seq: 4, receivedAt: 1_765_700_002_000, destination: '/topic/ü:x', body: '' },
]

describe('MCAP export', () => {
  it('reads back as one schemaless JSON channel per destination, every message in order', async () => {
    const records = readBack(await exportAll(messages))
    const channels = new Map(records.filter((r) => r.type === 'Channel').map((c) => [c.id, c]))
    expect([...channels.values()].map((c) => [c.topic, c.messageEncoding, c.schemaId])).toEqual([
      ['/topic/a', 'json', 0],
      ['/topic/b', 'json', 0],
      ['/topic/ü:x', 'json', 0],
    ])
    expect(records.some((r) => r.type === 'Schema')).toBe(false)
    const read = records
      .filter((r) => r.type === 'Message')
      .map((m) => ({
        seq: m.sequence,
        receivedAt: Number(m.logTime / 1_000_000n),
        destination: channels.get(m.channelId).topic,
        data: decoder.decode(m.data),
      }))
    expect(read).toEqual([
      { seq: 1, receivedAt: messages[0].receivedAt, destination: '/topic/a', data: messages[0].body },
      { seq: 2, receivedAt: messages[1].receivedAt, destination: '/topic/b', data: JSON.stringify(messages[1].body) },
      { seq: 3, receivedAt: messages[2].receivedAt, destination: '/topic/a', data: '[1,2,3]' },
      { seq: 4, receivedAt: messages[3].receivedAt, destination: '/topic/ü:x', data: '""' },
    ])
    // Every message decodes under the encoding its channel declares; JSON bodies keep their digits.
    for (const message of read) expect(() => JSON.parse(message.data)).not.toThrow()
  })

  it('hands the file over in pieces as chunks fill, not in one piece at the end', async () => {
    const many = Array.from({ length: 2000 }, (_, index) => ({
      seq: index + 1,
      receivedAt: 1_765_700_000_000 + index,
      destination: '/topic/a',
      body: JSON.stringify({ index, pad: 'x'.repeat(100) }),
    }))
    const pieces = await exportAll(many, { chunkSize: 16 * 1024 })
    expect(pieces.length).toBeGreaterThan(10)
    expect(Math.max(...pieces.map((p) => p.byteLength))).toBeLessThan(64 * 1024)
    const bodies = readBack(pieces).filter((r) => r.type === 'Message').map((m) => JSON.parse(decoder.decode(m.data)).index)
    expect(bodies).toEqual(many.map((_, index) => index))
  })

  it('waits for the sink before writing on', async () => {
    const order = []
    let release
    const mcap = new McapExport(async (piece) => {
      order.push(`write ${piece.byteLength > 0}`)
      if (!release) await new Promise((resolve) => (release = resolve))
    })
    const started = mcap.start().then(() => order.push('started'))
    await Promise.resolve()
    expect(order).toEqual(['write true'])
    release()
    await started
    expect(order).toEqual(['write true', 'started'])
  })
})
