// Highlights message bodies as JSON for the log, the inspector and the send editor.
//
// The log highlights every body that reaches the screen, so this is a one-pass scanner of its own
// rather than highlight.js: it writes the markup highlight.js's JSON grammar writes (the same spans
// and classes, which the Atom One Dark theme colours; a unit test holds the two together over a
// corpus) without its general machinery, which cost most of the drawing time and garbage.
//
// The grammar, as highlight.js 11.2.0 shaped it: a double-quoted string followed by a colon is a
// key (`hljs-attr`), any other double-quoted string (it may run over line ends and to the end of
// the text) is `hljs-string`, `{}[],:` are `hljs-punctuation`, the words true, false and null are
// `hljs-keyword`, C numbers (hex, decimal, exponent; no plus sign) are `hljs-number`, and // and /* */
// comments are `hljs-comment` with TODO:-style marks in them as `hljs-doctag`. Anything else stays
// plain text, and the scan goes on after it.

const htmlEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#x27;' }
const MARKUP = /[&<>"']/g

export function escapeHtml(text) {
  return text.replace(MARKUP, (c) => htmlEscapes[c])
}

// Where a token starts. Every kind begins with its own characters except keys and strings, which
// both begin with a quote: a key is matched whole (the lookahead needs the colon), a string only by
// its opening quote, so a lone `"` means a string and anything longer a key.
const TOKEN = new RegExp(
  [
    /"(?:\\.|[^\\"\r\n])*"(?=\s*:)/, // a key
    /[{}[\],:]/, // punctuation
    /"/, // a string opens
    /\b(?:true|false|null)(?!\.)(?=\b|\s)/, // a keyword, as a whole word
    /-?(?:\b0[xX][a-fA-F0-9]+|(?:\b\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)/, // a number
    /\/[/*]/, // a comment opens
  ]
    .map((pattern) => pattern.source)
    .join('|'),
  'g',
)

// The rest of a string after its opening quote: up to the closing quote, stepping over escapes;
// unclosed, it runs to the end (a lone backslash last included).
const STRING_REST = /[^"\\]*(?:\\[\s\S][^"\\]*)*(?:"|\\)?/y
const LINE_END = /[\n\r\u2028\u2029]/g
const DOCTAG = /(?:TODO|FIXME|NOTE|BUG|OPTIMIZE|HACK|XXX):/g

const PUNCTUATION = '{}[],:'
const isKeyword = (lexeme) => lexeme === 'true' || lexeme === 'false' || lexeme === 'null'
const span = (kind, html) => `<span class="hljs-${kind}">${html}</span>`

// Highlights `text` as JSON. Any text is accepted: what JSON does not allow stays plain.
export function highlightJson(text) {
  let html = ''
  let plainFrom = 0
  TOKEN.lastIndex = 0
  for (let match; (match = TOKEN.exec(text)); ) {
    const start = match.index
    const lexeme = match[0]
    // A keyword right after a dot is a member name in other languages' eyes; the grammar skips it.
    if (text[start - 1] === '.' && isKeyword(lexeme)) {
      TOKEN.lastIndex = start + 1
      continue
    }
    const end = tokenEnd(text, start, lexeme)
    html += escapeHtml(text.slice(plainFrom, start)) + tokenHtml(text.slice(start, end), lexeme)
    plainFrom = TOKEN.lastIndex = end
  }
  return html + escapeHtml(text.slice(plainFrom))
}

function tokenEnd(text, start, lexeme) {
  if (lexeme === '"') {
    STRING_REST.lastIndex = start + 1
    STRING_REST.exec(text)
    return STRING_REST.lastIndex
  }
  if (lexeme === '//') {
    LINE_END.lastIndex = start + 2
    return LINE_END.exec(text)?.index ?? text.length
  }
  if (lexeme === '/*') {
    const close = text.indexOf('*/', start + 2)
    return close < 0 ? text.length : close + 2
  }
  return start + lexeme.length
}

function tokenHtml(token, lexeme) {
  switch (lexeme[0]) {
    case '"':
      return span(lexeme.length > 1 ? 'attr' : 'string', escapeHtml(token))
    case '/':
      return span('comment', escapeHtml(token).replace(DOCTAG, (tag) => span('doctag', tag)))
    default:
      if (isKeyword(lexeme)) return span('keyword', token)
      return span(PUNCTUATION.includes(lexeme) ? 'punctuation' : 'number', token)
  }
}
