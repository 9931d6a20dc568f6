import { formatPath } from './jsonPath.js'
import { leafText } from './losslessJson.js'

// A JSON tree (nodes of losslessJson.js) as the lines it shows, pretty-printed two spaces a level:
// an object or array takes a line that opens it and, unfolded, one that closes it, its members'
// lines between; a leaf or an empty container takes one line. A row:
//   { key, node, name (the member's key; null for array items and the root), path (segments),
//     pathText, indent, last (no comma after it), container, folded, closing (the closing line) }
// `key` names the value by its path (JSON.stringify of the segments), as `folded` (a Set) does.
// `rowCache` (a WeakMap, one per tree) hands back the same row object for a line that has not
// changed, so that a view of a slice of rows can tell the slice has not changed by its rows.
export function jsonRows(root, folded, rowCache = new WeakMap()) {
  const rows = []
  const visit = (node, name, path, last) => {
    const cached = rowCache.get(node) ?? rowCache.set(node, {}).get(node)
    const members = node.type === 'object' ? node.entries : node.type === 'array' ? node.items : null
    const container = members !== null && members.length > 0
    const key = cached.key ?? (cached.key = JSON.stringify(path))
    const isFolded = container && folded.has(key)
    const slot = isFolded ? 'folded' : 'open'
    cached[slot] ??= {
      key, node, name, path, pathText: formatPath(path), indent: '  '.repeat(path.length), last,
      container, folded: isFolded, closing: false,
    }
    rows.push(cached[slot])
    if (!container || isFolded) return
    const lastIndex = members.length - 1
    if (node.type === 'object') members.forEach(([member, child], index) => visit(child, member, [...path, member], index === lastIndex))
    else members.forEach((child, index) => visit(child, null, [...path, index], index === lastIndex))
    cached.closing ??= { ...cached[slot], key: `${key}:close`, closing: true }
    rows.push(cached.closing)
  }
  visit(root, null, [], true)
  return rows
}

// A tree draws its rows in runs of this many (JsonTree): a run of 100 took some 50 ms to draw on a
// machine four times slower than the one it was measured on.
export const RUN_ROWS = 25

// The text a row shows as JSON does: strings quoted and escaped, numbers as written, empty
// containers as {} and [].
export function leafShown(node) {
  if (node.type === 'string') return JSON.stringify(node.value)
  if (node.type === 'object') return '{}'
  if (node.type === 'array') return '[]'
  return leafText(node)
}

const LEAF_CLASSES = { string: 'hljs-string', number: 'hljs-number', boolean: 'hljs-keyword', null: 'hljs-keyword' }
export const leafClass = (node) => LEAF_CLASSES[node.type] ?? 'hljs-punctuation'

export const memberCount = (node) => (node.type === 'object' ? `${node.entries.length} 项` : `${node.items.length} 个元素`)
