import hljs from 'highlight.js/lib/core'
import jsonGrammar from './jsonGrammar.js'

hljs.registerLanguage('json', jsonGrammar)

const htmlEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#x27;' }

export function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => htmlEscapes[c])
}

// Highlights a message body as JSON. Any text is accepted: characters JSON does not allow stay
// plain, and should the highlighter fail outright the escaped text is used without spans.
export function highlightJson(text) {
  try {
    return hljs.highlight(text, { language: 'json', ignoreIllegals: true }).value
  } catch {
    return escapeHtml(text)
  }
}
