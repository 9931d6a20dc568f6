// The two export formats of the recording: JSON Lines (one object per message) and CSV (one row per
// message, one column per numeric, string or boolean leaf path found in JSON bodies, and a column
// "body" for bodies that are not JSON).
import { appendSegment } from './jsonPath.js'
import { tryParseJson } from './losslessJson.js'

const pad = (n, width = 2) => String(n).padStart(width, '0')

// Local time with its offset: 2026-12-14T10:00:00.123+08:00.
export function isoTime(ms) {
  const t = new Date(ms)
  const offset = -t.getTimezoneOffset()
  const sign = offset < 0 ? '-' : '+'
  const zone = `${sign}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}T${pad(t.getHours())}:${pad(t.getMinutes())}:${pad(t.getSeconds())}.${pad(t.getMilliseconds(), 3)}${zone}`
}

// JSON text without the white space between its tokens (strings kept whole): the value as it was
// written, numbers and member order included, on one line.
const TOKENS_OR_SPACE = /("[^"\\]*(?:\\.[^"\\]*)*")|[ \t\n\r]+/g
const compactJson = (text) => (/[ \t\n\r]/.test(text) ? text.replace(TOKENS_OR_SPACE, '$1') : text)

function isJson(text) {
  try {
    JSON.parse(text)
    return true
  } catch {
    return false
  }
}

const destinationOf = (entry) => entry.headers?.destination ?? null
// 'in' for a received message, 'out' for one the page sent.
const directionOf = (entry) => entry.direction ?? 'in'

// {"time":…,"direction":…,"destination":…,"headers":{…},"body":…} and a line feed; `body` is the
// parsed JSON value (its numbers as written) when the body is JSON, else the body as a string.
export function jsonLine(entry) {
  const body = isJson(entry.body) ? compactJson(entry.body) : JSON.stringify(entry.body)
  return `{"time":${JSON.stringify(isoTime(entry.arrivedAt))},"direction":"${directionOf(entry)}","destination":${JSON.stringify(destinationOf(entry))},"headers":${JSON.stringify(entry.headers ?? {})},"body":${body}}\n`
}

// A field quoted when it holds a comma, a double quote, a carriage return or a line feed, with
// its double quotes doubled.
export function csvField(text) {
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

// Spreadsheet programs run a cell that begins with one of these as a formula, whoever wrote it: the
// broker's data must not. Such a cell gets a leading apostrophe, unless it is a plain number
// ("-12.5"), which a spreadsheet reads as the number it is.
const FORMULA_START = /^[=+\-@\t\r]/
const PLAIN_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/
export function inertCell(text) {
  return FORMULA_START.test(text) && !PLAIN_NUMBER.test(text) ? `'${text}` : text
}

export const csvRecord = (fields) => `${fields.map((field) => csvField(inertCell(field))).join(',')}\r\n`

// Spreadsheet programs take a CSV file for UTF-8 only when it starts with a byte-order mark.
export const CSV_BOM = '\uFEFF'

// The column of a body that is not JSON.
export const BODY_COLUMN = 'body'

// The leaves of a body, as a map from path text to the leaf's text: numbers as written (so 64-bit
// integers keep their digits), strings, and booleans as true/false. A body that is not JSON is
// one leaf, the whole text in the column "body"; an empty body has none.
export function csvLeaves(body) {
  const leaves = new Map()
  const parsed = tryParseJson(body)
  if (parsed) collectLeaves(parsed, '', leaves)
  else if (body !== '') leaves.set(BODY_COLUMN, body)
  return leaves
}

function collectLeaves(node, path, leaves) {
  if (node.type === 'number') leaves.set(path, node.text)
  else if (node.type === 'string') leaves.set(path, node.value)
  else if (node.type === 'boolean') leaves.set(path, String(node.value))
  else if (node.type === 'object') for (const [key, child] of node.entries) collectLeaves(child, appendSegment(path, key), leaves)
  else if (node.type === 'array') node.items.forEach((child, index) => collectLeaves(child, appendSegment(path, index), leaves))
}

// Gathers rows and the union of their paths in first-seen order; writes the table once complete.
// For more rows than memory should hold, `learn` every entry first, then write each with `rowOf`.
export class CsvTable {
  constructor() {
    this.paths = [] // the leaf columns, in first-seen order
    this.known = new Set()
    this.rows = []
  }

  // Takes the columns of an entry's leaves; returns the leaves.
  learn(entry) {
    const leaves = csvLeaves(entry.body)
    for (const path of leaves.keys()) {
      if (this.known.has(path)) continue
      this.known.add(path)
      this.paths.push(path)
    }
    return leaves
  }

  add(entry) {
    const leaves = this.learn(entry)
    this.rows.push({ arrivedAt: entry.arrivedAt, direction: directionOf(entry), destination: destinationOf(entry) ?? '', leaves })
  }

  // The first line of the file, the byte-order mark ahead of it.
  header() {
    return CSV_BOM + csvRecord(['time', 'direction', 'destination', ...this.paths])
  }

  row(index) {
    return this.format(this.rows[index])
  }

  // An entry's row under the columns taken so far, without keeping it.
  rowOf(entry) {
    return this.format({ arrivedAt: entry.arrivedAt, direction: directionOf(entry), destination: destinationOf(entry) ?? '', leaves: csvLeaves(entry.body) })
  }

  format({ arrivedAt, direction, destination, leaves }) {
    return csvRecord([isoTime(arrivedAt), direction, destination, ...this.paths.map((path) => leaves.get(path) ?? '')])
  }
}
