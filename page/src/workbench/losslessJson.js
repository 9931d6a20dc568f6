// A JSON reader that keeps what JSON.parse would lose: numbers as their digits (a 64-bit id stays
// exact), and object members in order with repeated keys. Accepts exactly what JSON.parse accepts.
// Nodes:
//   { type: 'object', entries: [[key, node], ...] }   { type: 'array', items: [node, ...] }
//   { type: 'string', value }   { type: 'number', text }   { type: 'boolean', value }   { type: 'null' }
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y
// A string token without escapes, or one with them (read by JSON.parse).
const PLAIN_STRING = /"[^"\\\u0000-\u001f]*"/y
const ESCAPED_STRING = /"[^"\\\u0000-\u001f]*(?:\\.[^"\\\u0000-\u001f]*)*"/y

export function parseJson(text) {
  const reader = new Reader(text)
  reader.skipWhitespace()
  const node = reader.value()
  reader.skipWhitespace()
  if (reader.at !== text.length) reader.fail('unexpected text after the value')
  return node
}

// The node, or null when the text is not JSON.
export function tryParseJson(text) {
  try {
    return parseJson(text)
  } catch {
    return null
  }
}

class Reader {
  constructor(text) {
    this.text = text
    this.at = 0
  }

  fail(what) {
    throw new SyntaxError(`JSON: ${what} at ${this.at}`)
  }

  skipWhitespace() {
    let c = this.text.charCodeAt(this.at)
    while (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) c = this.text.charCodeAt(++this.at)
  }

  value() {
    const c = this.text.charCodeAt(this.at)
    if (c === 0x7b) return this.object()
    if (c === 0x5b) return this.array()
    if (c === 0x22) return { type: 'string', value: this.string() }
    if (c === 0x2d || (c >= 0x30 && c <= 0x39)) return this.number()
    if (this.text.startsWith('true', this.at)) return this.word(4, { type: 'boolean', value: true })
    if (this.text.startsWith('false', this.at)) return this.word(5, { type: 'boolean', value: false })
    if (this.text.startsWith('null', this.at)) return this.word(4, { type: 'null' })
    return this.fail('expected a value')
  }

  word(length, node) {
    this.at += length
    return node
  }

  number() {
    NUMBER.lastIndex = this.at
    const match = NUMBER.exec(this.text)
    if (!match) this.fail('bad number')
    this.at = NUMBER.lastIndex
    return { type: 'number', text: match[0] }
  }

  // A string token: sliced as it is when it has no escape, else read by JSON.parse.
  string() {
    PLAIN_STRING.lastIndex = this.at
    if (PLAIN_STRING.test(this.text)) {
      const value = this.text.slice(this.at + 1, PLAIN_STRING.lastIndex - 1)
      this.at = PLAIN_STRING.lastIndex
      return value
    }
    ESCAPED_STRING.lastIndex = this.at
    if (!ESCAPED_STRING.test(this.text)) this.fail('bad string')
    const token = this.text.slice(this.at, ESCAPED_STRING.lastIndex)
    this.at = ESCAPED_STRING.lastIndex
    try {
      return JSON.parse(token)
    } catch {
      return this.fail('bad escape in a string')
    }
  }

  expect(code, what) {
    if (this.text.charCodeAt(this.at) !== code) this.fail(`expected ${what}`)
    this.at++
  }

  object() {
    this.at++
    const entries = []
    this.skipWhitespace()
    if (this.text.charCodeAt(this.at) === 0x7d) {
      this.at++
      return { type: 'object', entries }
    }
    for (;;) {
      this.skipWhitespace()
      if (this.text.charCodeAt(this.at) !== 0x22) this.fail('expected a key')
      const key = this.string()
      this.skipWhitespace()
      this.expect(0x3a, '":"')
      this.skipWhitespace()
      entries.push([key, this.value()])
      this.skipWhitespace()
      if (this.text.charCodeAt(this.at) === 0x2c) {
        this.at++
        continue
      }
      this.expect(0x7d, '"}"')
      return { type: 'object', entries }
    }
  }

  array() {
    this.at++
    const items = []
    this.skipWhitespace()
    if (this.text.charCodeAt(this.at) === 0x5d) {
      this.at++
      return { type: 'array', items }
    }
    for (;;) {
      this.skipWhitespace()
      items.push(this.value())
      this.skipWhitespace()
      if (this.text.charCodeAt(this.at) === 0x2c) {
        this.at++
        continue
      }
      this.expect(0x5d, '"]"')
      return { type: 'array', items }
    }
  }
}

// The node as compact JSON text, numbers as they were written.
export function stringifyJson(node) {
  switch (node.type) {
    case 'object':
      return `{${node.entries.map(([key, value]) => `${JSON.stringify(key)}:${stringifyJson(value)}`).join(',')}}`
    case 'array':
      return `[${node.items.map(stringifyJson).join(',')}]`
    case 'string':
      return JSON.stringify(node.value)
    case 'number':
      return node.text
    case 'boolean':
      return String(node.value)
    default:
      return 'null'
  }
}

// The node as the text a leaf shows or copies: a string's own characters, a number's digits.
export function leafText(node) {
  if (node.type === 'string') return node.value
  if (node.type === 'number') return node.text
  if (node.type === 'boolean') return String(node.value)
  if (node.type === 'null') return 'null'
  return stringifyJson(node)
}

// Calls visit(segments, node) for every leaf (anything but a non-empty object or array), in order.
export function forEachLeaf(node, visit, segments = []) {
  if (node.type === 'object' && node.entries.length > 0) {
    for (const [key, child] of node.entries) forEachLeaf(child, visit, [...segments, key])
  } else if (node.type === 'array' && node.items.length > 0) {
    node.items.forEach((child, index) => forEachLeaf(child, visit, [...segments, index]))
  } else {
    visit(segments, node)
  }
}

// The node as JSON text indented by two spaces per level, numbers as they were written.
export function prettyJson(node, indent = '') {
  const inner = `${indent}  `
  if (node.type === 'object' && node.entries.length > 0) {
    const members = node.entries.map(([key, value]) => `${inner}${JSON.stringify(key)}: ${prettyJson(value, inner)}`)
    return `{\n${members.join(',\n')}\n${indent}}`
  }
  if (node.type === 'array' && node.items.length > 0) {
    return `[\n${node.items.map((item) => inner + prettyJson(item, inner)).join(',\n')}\n${indent}]`
  }
  return stringifyJson(node)
}
