// Writes the recording out as a file's content without holding the page up: the work goes in
// slices of a few milliseconds, with the event loop free between them.
import { CsvTable, jsonLine } from './exportFormats.js'
import { inSlices } from './slices.js'

export const EXPORT_FORMATS = {
  jsonl: { extension: 'jsonl', type: 'application/x-ndjson' },
  csv: { extension: 'csv', type: 'text/csv' },
}

// The file's text as one Blob per slice: each slice encodes its own text, so that putting the
// file together at the end costs nothing, where one piece per message, or one string for the
// whole, would make that a long task of its own.
class Pieces {
  constructor() {
    this.parts = []
    this.pending = []
  }

  add(text) {
    this.pending.push(text)
  }

  close() {
    if (this.pending.length > 0) this.parts.push(new Blob([this.pending.join('')]))
    this.pending = []
  }
}

// Resolves to { parts, count }: the file's content as Blobs, and how many messages it holds. Only
// entries that `accept` lets through go in.
export async function exportEntries(entries, format, { accept = () => true, ...slicing } = {}) {
  const pieces = new Pieces()
  const sliced = { ...slicing, sliceDone: () => pieces.close() }
  let count = 0
  if (format === 'jsonl') {
    await inSlices(entries.length, (index) => {
      if (!accept(entries[index])) return
      pieces.add(jsonLine(entries[index]))
      count++
    }, sliced)
    return { parts: pieces.parts, count }
  }
  const table = new CsvTable()
  await inSlices(entries.length, (index) => {
    if (accept(entries[index])) table.add(entries[index])
  }, slicing)
  pieces.add(table.header())
  await inSlices(table.rows.length, (index) => pieces.add(table.row(index)), sliced)
  pieces.close()
  return { parts: pieces.parts, count: table.rows.length }
}

// tessivane-<device UUID>-<YYYYMMDD-HHmmss>.<extension>; characters a file name cannot hold become "_".
export function exportFileName(deviceUuid, date, extension) {
  const pad = (n) => String(n).padStart(2, '0')
  const stamp = `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`
  const device = (deviceUuid || 'device').replace(/[^A-Za-z0-9._-]/g, '_')
  return `tessivane-${device}-${stamp}.${extension}`
}
