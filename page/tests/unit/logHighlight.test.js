import hljs from 'highlight.js/lib/core'
import { describe, expect, it } from 'vitest'
import { highlightJson } from '../../src/log/highlight.js'
import jsonGrammar from './hljsJsonGrammar.js'

hljs.registerLanguage('json', jsonGrammar)
const reference = (text) => hljs.highlight(text, { language: 'json', ignoreIllegals: true }).value

const p = (c) => `<span class="hljs-punctuation">${c}</span>`
const attr = (s) => `<span class="hljs-attr">${s}</span>`
const str = (s) => `<span class="hljs-string">${s}</span>`
const kw = (s) => `<span class="hljs-keyword">${s}</span>`
const num = (s) => `<span class="hljs-number">${s}</span>`
const comment = (s) => `<span class="hljs-comment">${s}</span>`

describe('JSON highlighting', () => {
  it.each([
    ['an object with every kind of value',
      '{"a": true, "b":[1,-2.5e3,0x1F,null], "c":false}',
      `${p('{')}${attr('&quot;a&quot;')}${p(':')} ${kw('true')}${p(',')} ${attr('&quot;b&quot;')}${p(':')}${p('[')}${num('1')}${p(',')}${num('-2.5e3')}${p(',')}${num('0x1F')}${p(',')}${kw('null')}${p(']')}${p(',')} ${attr('&quot;c&quot;')}${p(':')}${kw('false')}${p('}')}`],
    ['a key with white space before its colon, escapes inside strings',
      '{"k\\"q" :\t"v\\\\"}',
      `${p('{')}${attr('&quot;k\\&quot;q&quot;')} ${p(':')}\t${str('&quot;v\\\\&quot;')}${p('}')}`],
    ['pretty-printed over several lines',
      '{\n  "a": 1\n}',
      `${p('{')}\n  ${attr('&quot;a&quot;')}${p(':')} ${num('1')}\n${p('}')}`],
    ['markup is escaped, never an element',
      '{"html":"<b onclick=\'x\'>&amp;</b>"}',
      `${p('{')}${attr('&quot;html&quot;')}${p(':')}${str('&quot;&lt;b onclick=&#x27;x&#x27;&gt;&amp;amp;&lt;/b&gt;&quot;')}${p('}')}`],
    ['a script tag as plain text',
      '<script>alert(1)</script>',
      `&lt;script&gt;alert(${num('1')})&lt;/script&gt;`],
    ['plain text keeps going after illegal characters',
      'temp 21.5 is "ok" and true',
      `temp ${num('21.5')} is ${str('&quot;ok&quot;')} and ${kw('true')}`],
    ['single quotes are not strings',
      "{'a':1}",
      `${p('{')}&#x27;a&#x27;${p(':')}${num('1')}${p('}')}`],
    ['no NaN, Infinity or plus sign in numbers',
      '[+1, NaN, -Infinity]',
      `${p('[')}+${num('1')}${p(',')} NaN${p(',')} -Infinity${p(']')}`],
    ['line and block comments',
      '// note\n/* a\nb */ 1',
      `${comment('// note')}\n${comment('/* a\nb */')} ${num('1')}`],
    ['an unterminated string runs to the end of the text',
      '{"a": "open',
      `${p('{')}${attr('&quot;a&quot;')}${p(':')} ${str('&quot;open')}`],
    ['with illegal characters ignored, a string runs on over a line feed',
      '"a\nb" 1',
      `${str('&quot;a\nb&quot;')} ${num('1')}`],
    ['literals only as whole words',
      'trueish nulls x.true',
      'trueish nulls x.true'],
    ['empty', '', ''],
  ])('%s', (_, body, html) => {
    expect(highlightJson(body)).toBe(html)
  })

  it.each([
    '<img src=x onerror=alert(1)>',
    '{"a":"</span><script>alert(1)</script>"}',
    '<!-- x --><style>*{}</style>',
    '"&lt;b&gt;" <b>bold</b>',
  ])('%s yields no element but highlight spans', (body) => {
    const holder = document.createElement('div')
    holder.innerHTML = highlightJson(body)
    for (const element of holder.querySelectorAll('*')) {
      expect(element.tagName).toBe('SPAN')
      expect(element.className).toMatch(/^hljs-[a-z]+$/)
    }
    expect(holder.textContent).toBe(body)
  })
})

// The log's own scanner must write exactly what highlight.js writes with the JSON grammar, which
// the theme's colours were made for: over bodies as devices send them and over token soup.
describe('the same markup as highlight.js', () => {
  const note = (length) => 'x'.repeat(length)
  const telemetry = (seq) =>
    JSON.stringify({ seq, ts: 1765700000000 + seq, data: { temp: 21.53, hum: 40.2, ok: true }, note: note(200) })
  it.each([
    ['a flood message', telemetry(7)],
    ['nested and pretty-printed', JSON.stringify({ a: [1, { b: null, c: [true, false, -0.5e-7] }], 'd.e': 'ü\\u00fc' }, null, 2)],
    ['escapes and markup in strings', '{"q":"\\"<&>\'\\\\","u":"\\u2028","k\\":":1}'],
    ['comments with marks', '// TODO: one\n/* FIXME:NOTE: XXXX: BUG:\n HACK: */ [1] // OPTIMIZE:\r2 /* open TODO:'],
    ['an English phrase before a mark', '// see the notes here TODO: x'],
    ['keywords next to dots and words', 'true.x .true true. null\tfalse,true:nullx xnull 1true'],
    ['numbers in words', 'a1 a.1 a-1 1-2 0x 0xAG 1e 1e+ 1.e5 .e1 -.5 --1 +.5'],
    ['line terminators in keys and strings', '"a\u2028": "b\rc" "d\u2029e":1'],
    ['a lone backslash at the end of a string', '"abc\\'],
    ['a key whose colon is on the next line', '{"a"\n\n:1}'],
    ['not JSON at all', 'Temperature: 21.5 °C, status=OK; <br/> & done'],
  ])('%s', (_, body) => {
    expect(highlightJson(body)).toBe(reference(body))
  })

  it('over 3,000 strings of random JSON pieces', () => {
    const pieces = [
      '{', '}', '[', ']', ',', ':', '"', '\\', '\\"', '\n', '\r', ' ', '\t', '\u2028', 'true', 'false', 'null',
      '.', '-', '+', '0x1F', '12', '3.5e-2', 'e', 'E', '/', '*', '//', '/*', '*/', 'TODO:', 'NOTE:', 'XXX',
      'x', 'ab', 'é', '中', '<', '&', "'", '"k":', '"s"', 'I is so ',
    ]
    let seed = 20261214
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n
    }
    for (let n = 0; n < 3000; n++) {
      const body = Array.from({ length: 1 + random(24) }, () => pieces[random(pieces.length)]).join('')
      expect(highlightJson(body), JSON.stringify(body)).toBe(reference(body))
    }
  })
})
