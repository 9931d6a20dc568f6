// Paths into a JSON value in dot/bracket form, as users write them: `sensors[2].temp`. A key that
// is not a plain identifier goes in brackets as a JSON string: `meta["a.b"]`, `["x\"y"]`.
// A path is an array of segments: strings for object keys, numbers for array indexes.
const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/

export function formatPath(segments) {
  return segments.reduce(appendSegment, '')
}

// The path `path` (written) extended by one segment, for walks that build paths as they go.
export function appendSegment(path, segment) {
  if (typeof segment === 'number') return `${path}[${segment}]`
  if (IDENTIFIER.test(segment)) return path === '' ? segment : `${path}.${segment}`
  return `${path}[${JSON.stringify(segment)}]`
}

// The segments of a path written by formatPath; throws on anything else.
export function parsePath(text) {
  const segments = []
  let at = 0
  const fail = () => {
    throw new SyntaxError(`Bad path at ${at}: ${text}`)
  }
  while (at < text.length) {
    if (text[at] === '[') {
      const index = /^\[(0|[1-9]\d*)\]/.exec(text.slice(at))
      const key = index ? null : /^\["(?:[^"\\]|\\.)*"\]/.exec(text.slice(at))
      if (index) segments.push(Number(index[1]))
      else if (key) segments.push(JSON.parse(key[0].slice(1, -1)))
      else fail()
      at += (index ?? key)[0].length
      continue
    }
    if (segments.length > 0) {
      if (text[at] !== '.') fail()
      at++
    }
    const name = /^[A-Za-z_$][A-Za-z0-9_$]*/.exec(text.slice(at))
    if (!name) fail()
    segments.push(name[0])
    at += name[0].length
  }
  return segments
}
