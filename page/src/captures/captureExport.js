// Export of a capture (or of what a filter lets through, in a time range) as JSON Lines, CSV or
// MCAP. The messages come a page at a time from the capture window (captureWindow.js); each page
// is encoded into a piece of the file of its own and handed on, so that memory holds neither the
// messages nor the file. CSV reads the messages twice: once for its columns, once for its rows.
import { CsvTable, jsonLine } from '../workbench/exportFormats.js'
import { nextTask } from '../workbench/slices.js'
import { McapExport } from './mcapExport.js'

export const CAPTURE_EXPORT_FORMATS = {
  jsonl: { extension: 'jsonl', type: 'application/x-ndjson' },
  csv: { extension: 'csv', type: 'text/csv' },
  mcap: { extension: 'mcap', type: 'application/octet-stream' },
}

// readPages(): a fresh async iterable of the messages' pages (LogEntry arrays, oldest first, each
// with its `seq`). Each piece of the file goes to put(piece) (text, or bytes for MCAP) as it is
// made, and what put returns is waited for. Resolves to { count }.
export async function exportPages(readPages, format, put) {
  let count = 0
  const each = async (encode) => {
    for await (const page of readPages()) {
      await encode(page)
      await nextTask() // the page stays responsive between pages
    }
  }
  if (format === 'jsonl') {
    await each(async (page) => {
      await put(page.map(jsonLine).join(''))
      count += page.length
    })
  } else if (format === 'csv') {
    const table = new CsvTable()
    await each((page) => page.forEach((entry) => table.learn(entry)))
    await put(table.header())
    await each(async (page) => {
      await put(page.map((entry) => table.rowOf(entry)).join(''))
      count += page.length
    })
  } else if (format === 'mcap') {
    const mcap = new McapExport(put)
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
  return { count }
}
