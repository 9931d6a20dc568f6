// The log's JSON highlighter against highlight.js with the same grammar (the peer whose markup it
// writes), on the bodies a flood brings: time per body and the heap left to collect, in one run.
//   node --expose-gc bench/highlight.mjs [bodies]
import hljs from '../page/node_modules/highlight.js/lib/core.js'
import { highlightJson } from '../page/src/log/highlight.js'
import jsonGrammar from '../page/tests/unit/hljsJsonGrammar.js'

hljs.registerLanguage('json', jsonGrammar)
const highlighters = {
  'own scanner': highlightJson,
  'highlight.js': (text) => hljs.highlight(text, { language: 'json', ignoreIllegals: true }).value,
}

const count = Number(process.argv[2] ?? 20000)
const ROUNDS = 5

// 300-byte bodies of the shape a flood probe sends, and a pretty-printed nested one in ten.
function body(seq) {
  if (seq % 10 === 0) {
    return JSON.stringify({ seq, ts: Date.now(), data: { temp: 21.53, hum: 40.2, ok: true, tags: ['a', 'b'] }, meta: { fw: '1.2.3', up: null } }, null, 2)
  }
  const head = `{"seq":${seq},"ts":${1765700000000 + seq},"data":{"temp":21.53,"hum":40.2,"ok":true},"note":"`
  return `${head}${'x'.repeat(300 - head.length - 2)}"}`
}
const bodies = Array.from({ length: count }, (_, seq) => body(seq))

function measure(highlight) {
  globalThis.gc?.()
  const heapBefore = process.memoryUsage().heapUsed
  const started = process.hrtime.bigint()
  let length = 0
  for (const text of bodies) length += highlight(text).length
  const ms = Number(process.hrtime.bigint() - started) / 1e6
  return { ms, garbageMB: (process.memoryUsage().heapUsed - heapBefore) / 2 ** 20, length }
}

const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)]
const results = Object.fromEntries(Object.keys(highlighters).map((name) => [name, []]))
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, highlight] of Object.entries(highlighters)) results[name].push(measure(highlight))
}

if (!globalThis.gc) console.log('(run with --expose-gc for the heap figures)')
console.log(`${count} bodies, median of ${ROUNDS} rounds`)
const figures = {}
for (const [name, runs] of Object.entries(results)) {
  figures[name] = { ms: median(runs.map((run) => run.ms)), garbageMB: median(runs.map((run) => run.garbageMB)) }
  const { ms, garbageMB } = figures[name]
  console.log(`${name.padEnd(13)} ${ms.toFixed(1).padStart(8)} ms  ${((ms * 1000) / count).toFixed(2).padStart(6)} µs/body  heap +${garbageMB.toFixed(1)} MB`)
}
const own = figures['own scanner']
const peer = figures['highlight.js']
console.log(`ratio own/highlight.js: time ${(own.ms / peer.ms).toFixed(2)}, heap ${(own.garbageMB / peer.garbageMB).toFixed(2)}`)
