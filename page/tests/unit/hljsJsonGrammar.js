// The JSON grammar the log's highlighter writes the markup of, for highlight.js core, to check the
// two against each other. Shaped like the grammar of highlight.js 11.2.0: the words
// true, false and null come out as `hljs-keyword` (later releases nest them in `hljs-literal`),
// and only double-quoted strings and plain C numbers are recognised (no single quotes, NaN or +1).
export default function jsonGrammar(hljs) {
  const attribute = {
    className: 'attr',
    begin: /"(\\.|[^\\"\r\n])*"(?=\s*:)/,
    relevance: 1.01,
  }
  const punctuation = {
    match: /[{}[\],:]/,
    className: 'punctuation',
    relevance: 0,
  }
  // A mode rather than grammar-wide keywords, so that `illegal: \S` still applies everywhere else.
  const literals = {
    beginKeywords: 'true false null',
  }
  return {
    name: 'JSON',
    contains: [
      attribute,
      punctuation,
      hljs.QUOTE_STRING_MODE,
      literals,
      hljs.C_NUMBER_MODE,
      hljs.C_LINE_COMMENT_MODE,
      hljs.C_BLOCK_COMMENT_MODE,
    ],
    illegal: '\\S',
  }
}
