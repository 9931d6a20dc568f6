// Export of a capture (or of what a filter lets through, in a time range) as JSON Lines, CSV or
// MCAP. The messages come a page at a time from the capture window (captureWindow.js); each page
// is encoded into a piece of the file of its own and let go, so that memory holds the finished
// pieces, never the messages. CSV reads the messages twice: once for its columns, once for its rows.
import { CsvTable, jsonLine } from '../workbench/exportFormats.js'
import { nextTask } from '../workbench/slices.js'
import { McapExport } from './mcapExport.js'

export const CAPTURE_EXPORT_FORMATS = {
  jsonl: { extension: 'jsonl', type: 'application/x-ndjson' },
  csv: { extension: 'csv', type: 'text/csv' },
  mcap: { extension: 'mcap', type: 'application/octet-stream' },
}

// readPages(): a fresh async iterable of the messages' pages (LogEntry arrays, oldest first, each
// with its `seq`). Resolves to { parts (Blobs), count }.
export async function exportPages(readPages, format) {
  const parts = []
  let count = 0
  const each = async (encode) => {
    for await (const page of readPages()) {
      await encode(page)
      await nextTask() // the page stays responsive between pages
    }
  }
  if (format === 'jsonl') {
    await each((page) => {
      parts.push(new Blob([page.map(jsonLine).join('')]))
      count += page.length
    })
  } else if (format === 'csv') {
    const table = new CsvTable()
    await each((page) => page.forEach((entry) => table.learn(entry)))
    parts.push(new Blob([table.header()]))
    await each((page) => {
      parts.push(new Blob([page.map((entry) => table.rowOf(entry)).join('')]))
      count += page.length
    })
  } else if (format === 'mcap') {
    const mcap = new McapExport((bytes) => parts.push(new Blob([bytes])))
    await mcap.start()
    await each(async (page) => {
      for (const entry of page) {
        await mcap.add({ seq: entry.seq, receivedAt: entry.arrivedAt, destination: entry.headers?.destination, body: entry.body })
      }
    })
    await mcap.finish()
    count = mcap.count
  } else {
    throw new Error(`unknown export format ${format}`)
  }
  return { parts, count }
}
