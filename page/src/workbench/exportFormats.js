// The two export formats of the recording: JSON Lines (one object per message) and CSV (one row per
// message, one column per numeric or string leaf path found in JSON bodies).
import dayjs from 'dayjs'
import { formatPath } from './jsonPath.js'
import { forEachLeaf, stringifyJson, tryParseJson } from './losslessJson.js'

// Local time with its offset: 2026-12-14T10:00:00.123+08:00.
export const isoTime = (ms) => dayjs(ms).format('YYYY-MM-DDTHH:mm:ss.SSSZ')

const destinationOf = (entry) => entry.headers?.destination ?? null

// {"time":…,"destination":…,"headers":{…},"body":…} and a line feed; `body` is the parsed JSON
// value (its numbers as written) when the body is JSON, else the body as a string.
export function jsonLine(entry) {
  const parsed = tryParseJson(entry.body)
  const body = parsed ? stringifyJson(parsed) : JSON.stringify(entry.body)
  return `{"time":${JSON.stringify(isoTime(entry.arrivedAt))},"destination":${JSON.stringify(destinationOf(entry))},"headers":${JSON.stringify(entry.headers ?? {})},"body":${body}}\n`
}

// A field quoted when it holds a comma, a double quote, a carriage return or a line feed, with
// its double quotes doubled.
export function csvField(text) {
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

export const csvRecord = (fields) => `${fields.map(csvField).join(',')}\r\n`

// The numeric and string leaves of a body, as a map from path text to the leaf's text (numbers as
// written, so 64-bit integers keep their digits); empty for a body that is not JSON.
export function csvLeaves(body) {
  const leaves = new Map()
  const parsed = tryParseJson(body)
  if (!parsed) return leaves
  forEachLeaf(parsed, (segments, node) => {
    if (node.type === 'number') leaves.set(formatPath(segments), node.text)
    else if (node.type === 'string') leaves.set(formatPath(segments), node.value)
  })
  return leaves
}

// Gathers rows and the union of their paths in first-seen order; writes the table once complete.
export class CsvTable {
  constructor() {
    this.columns = new Map() // path → column index
    this.rows = []
  }

  add(entry) {
    const leaves = csvLeaves(entry.body)
    for (const path of leaves.keys()) if (!this.columns.has(path)) this.columns.set(path, this.columns.size)
    this.rows.push({ time: isoTime(entry.arrivedAt), destination: destinationOf(entry) ?? '', leaves })
  }

  header() {
    return csvRecord(['time', 'destination', ...this.columns.keys()])
  }

  row(index) {
    const { time, destination, leaves } = this.rows[index]
    return csvRecord([time, destination, ...Array.from(this.columns.keys(), (path) => leaves.get(path) ?? '')])
  }
}
