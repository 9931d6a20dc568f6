// "与上一条比较": what changed from one message to the next of the same destination. JSON bodies
// are compared leaf by leaf (a path added, removed, or changed from old to new; unchanged ones are
// kept apart so the view can fold them away), in path order; any other body line by line.
import { shownBody } from '../log/entry.js'
import { formatPath } from './jsonPath.js'
import { forEachLeaf, leafText, tryParseJson } from './losslessJson.js'

// Longer bodies are compared as wholes: a line-by-line comparison costs their product.
const MAX_LINES = 2000

// A leaf as JSON writes it: strings quoted, empty objects and arrays as {} and [].
function shownLeaf(node) {
  if (node.type === 'string') return JSON.stringify(node.value)
  if (node.type === 'object') return '{}'
  if (node.type === 'array') return '[]'
  return leafText(node)
}

function leavesOf(root) {
  const leaves = new Map()
  forEachLeaf(root, (segments, node) => leaves.set(JSON.stringify(segments), { segments, value: shownLeaf(node) }))
  return leaves
}

// Array indices in number order, keys in text order, an index before a key at the same depth.
export function comparePaths(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    const [x, y] = [a[i], b[i]]
    if (x === y) continue
    if (typeof x !== typeof y) return typeof x === 'number' ? -1 : 1
    return typeof x === 'number' ? x - y : x < y ? -1 : 1
  }
  return a.length - b.length
}

// Rows { kind: 'added' | 'removed' | 'changed' | 'same', path (as in sensors[2].temp), before,
// after } in path order, or null when either body is not JSON.
export function diffJson(beforeBody, afterBody) {
  const before = tryParseJson(beforeBody)
  const after = tryParseJson(afterBody)
  if (!before || !after) return null
  const old = leavesOf(before)
  const now = leavesOf(after)
  const rows = []
  for (const [id, { segments, value }] of now) {
    const was = old.get(id)
    if (!was) rows.push({ kind: 'added', segments, after: value })
    else rows.push({ kind: was.value === value ? 'same' : 'changed', segments, before: was.value, after: value })
  }
  for (const [id, { segments, value }] of old) if (!now.has(id)) rows.push({ kind: 'removed', segments, before: value })
  rows.sort((a, b) => comparePaths(a.segments, b.segments))
  return rows.map(({ segments, ...row }) => ({ ...row, path: formatPath(segments) }))
}

// Rows { kind: 'added' | 'removed' | 'same', text } of the lines of two texts, by their longest
// common run of lines.
export function diffLines(beforeText, afterText) {
  const a = beforeText.split('\n')
  const b = afterText.split('\n')
  if (a.length > MAX_LINES || b.length > MAX_LINES) {
    if (beforeText === afterText) return a.map((text) => ({ kind: 'same', text }))
    return [...a.map((text) => ({ kind: 'removed', text })), ...b.map((text) => ({ kind: 'added', text }))]
  }
  // common[i][j]: the longest common run of a[i..] and b[j..]
  const common = Array.from({ length: a.length + 1 }, () => new Uint32Array(b.length + 1))
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1])
    }
  }
  const rows = []
  let [i, j] = [0, 0]
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      rows.push({ kind: 'same', text: a[i] })
      i++
      j++
    } else if (common[i + 1][j] >= common[i][j + 1]) {
      rows.push({ kind: 'removed', text: a[i++] })
    } else {
      rows.push({ kind: 'added', text: b[j++] })
    }
  }
  while (i < a.length) rows.push({ kind: 'removed', text: a[i++] })
  while (j < b.length) rows.push({ kind: 'added', text: b[j++] })
  return rows
}

// { json: rows } or { text: rows } comparing a message with the one before it. A body too long for
// the log and the inspector to show whole (over 64 KiB) is only told apart from the other, as
// { long: { same, beforeBytes, afterBytes } }: parsing two bodies of megabytes and drawing their
// differences would hold the page up for seconds.
export function diffMessages(previous, current) {
  if (shownBody(previous.body).truncated || shownBody(current.body).truncated) {
    const same = previous.body === current.body
    return { long: { same, beforeBytes: bytesOf(previous), afterBytes: bytesOf(current) } }
  }
  const json = diffJson(previous.body, current.body)
  return json ? { json } : { text: diffLines(previous.body, current.body) }
}

const bytesOf = (entry) => entry.size ?? new TextEncoder().encode(entry.body).length

// The message before `entry` in the recording with the same destination, or null (none, or the
// entry has left the recording).
export function previousOf(recording, entry) {
  let index = recording.length - 1
  while (index >= 0 && recording.at(index) !== entry) index--
  const destination = entry.headers?.destination
  for (index--; index >= 0; index--) {
    const candidate = recording.at(index)
    if (candidate.headers?.destination === destination) return candidate
  }
  return null
}
