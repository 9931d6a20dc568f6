// The message filter: plain text matches case-insensitively anywhere in the body or the
// destination; text written as /…/ with optional flags i, m, s, u is a regular expression.
export const INVALID_REGEX = '正则表达式无效'

const REGEX_LITERAL = /^\/(.*)\/([imsu]*)$/s

// Returns { match, query } for a usable filter (match(entry) → boolean, or null when the text is
// empty; query: the same filter as a capture read takes it, { text } or { regex, flags }), or
// { error } for a regular expression that does not compile (it then filters nothing).
export function parseFilter(text) {
  if (text === '') return { match: null }
  const literal = REGEX_LITERAL.exec(text)
  if (literal && new Set(literal[2]).size === literal[2].length) {
    let regex
    try {
      regex = new RegExp(literal[1], literal[2])
    } catch {
      return { error: INVALID_REGEX }
    }
    return {
      match: (entry) => regex.test(entry.body) || regex.test(destinationOf(entry)),
      query: { regex: literal[1], flags: literal[2] },
    }
  }
  // A case-insensitive search without copying every body into lower case.
  const plain = new RegExp(text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&'), 'iu')
  return { match: (entry) => plain.test(entry.body) || plain.test(destinationOf(entry)), query: { text } }
}

const destinationOf = (entry) => entry.headers?.destination ?? ''
