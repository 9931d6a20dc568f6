// MCAP output of captured messages, for tools that read robotics and telemetry logs: one channel
// per destination, JSON message encoding, no schemas. The file goes out in pieces as the writer
// finishes them (a chunk at a time), never held whole.
import { McapWriter } from '@mcap/core'

export const MCAP_PROFILE = ''
const NS_PER_MS = 1_000_000n
const CHUNK_BYTES = 1024 * 1024
const utf8 = new TextEncoder()

function isJson(text) {
  try {
    JSON.parse(text)
    return true
  } catch {
    return false
  }
}

// A body that is not JSON goes in as a JSON string, so that every message of the file decodes
// under the encoding its channel declares.
export const mcapData = (body) => utf8.encode(isJson(body) ? body : JSON.stringify(body))

// `write(bytes)` takes each finished piece (a Uint8Array the writer has copied out) and may return a promise,
// which is waited for before the next piece: the sink sets the pace.
export class McapExport {
  constructor(write, { chunkSize = CHUNK_BYTES } = {}) {
    let position = 0n
    const writable = {
      position: () => position,
      async write(buffer) {
        if (buffer.byteLength === 0) return
        position += BigInt(buffer.byteLength)
        await write(buffer)
      },
    }
    this.writer = new McapWriter({ writable, chunkSize })
    this.channels = new Map() // destination → channel id
    this.count = 0
  }

  async start() {
    await this.writer.start({ profile: MCAP_PROFILE, library: 'tessivane' })
  }

  // A message: { seq, receivedAt (ms), destination, body (text) }; `seq` numbers the messages.
  async add({ seq, receivedAt, destination, body }) {
    const channelId = await this.channelOf(destination ?? '')
    const time = BigInt(receivedAt) * NS_PER_MS
    await this.writer.addMessage({
      channelId,
      sequence: (seq ?? this.count + 1) >>> 0,
      logTime: time,
      publishTime: time,
      data: mcapData(body),
    })
    this.count++
  }

  async finish() {
    await this.writer.end()
  }

  async channelOf(destination) {
    let id = this.channels.get(destination)
    if (id === undefined) {
      id = await this.writer.registerChannel({ topic: destination, messageEncoding: 'json', schemaId: 0, metadata: new Map() })
      this.channels.set(destination, id)
    }
    return id
  }
}
