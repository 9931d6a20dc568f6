// Draws markup into a block of the log, reusing what the block already holds. A device sends the
// same keys in every message, so a new entry's markup mostly has the tags of the last one drawn in
// that block and differs only in its texts: those are set in place, which spares parsing the
// markup, making and styling new elements, and collecting the old ones. Other markup is parsed anew.
//
// The markup is the log's own (log/entry.js, log/linkEvent.js): text escaped with escapeHtml of
// log/highlight.js between tags whose attributes hold no `>`. A text the parser would read otherwise
// than its unescaped characters (another character reference, a carriage return, a NUL, or a quote
// or `>` that shows the tags were split wrongly) is never set in place.

const TAG = /<[^>]*>/g
const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#x27;': "'" }
const ENTITY = /&(?:amp|lt|gt|quot|#x27);/g
const NOT_PLAIN = /[">\r\0]|&(?!(?:amp|lt|gt|quot|#x27);)/

const drawn = new WeakMap() // block → { shape, texts (its Text nodes, in order) }

export function drawHtml(block, html) {
  const { shape, texts } = split(html)
  const last = drawn.get(block)
  if (last?.shape === shape && !texts.some((text) => NOT_PLAIN.test(text))) {
    texts.forEach((text, index) => {
      const data = text.replace(ENTITY, (entity) => ENTITIES[entity])
      if (last.texts[index].data !== data) last.texts[index].data = data
    })
    return
  }
  block.innerHTML = html
  const nodes = textNodesOf(block)
  // Should the parser have made other texts than the markup has (a NUL it dropped), none is reused.
  if (nodes.length === texts.length) drawn.set(block, { shape, texts: nodes })
  else drawn.delete(block)
}

// The markup's tags, with where a text stands between them (`shape`), and its texts.
function split(html) {
  const tags = html.match(TAG) ?? []
  const texts = []
  let shape = ''
  html.split(TAG).forEach((text, index) => {
    if (text !== '') {
      texts.push(text)
      shape += '\u0001'
    }
    shape += tags[index] ?? ''
  })
  return { shape, texts }
}

function textNodesOf(block) {
  const walker = block.ownerDocument.createTreeWalker(block, 4 /* NodeFilter.SHOW_TEXT */)
  const nodes = []
  while (walker.nextNode()) nodes.push(walker.currentNode)
  return nodes
}
