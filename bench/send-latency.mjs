// See send-latency.sh. One page, connected through the scripted broker, sends messages from its
// send panel; each send is timed from the press, taken in the page (the click event's time stamp,
// so time the page's main thread keeps the click waiting counts), to the SEND frame's arrival at
// the broker. Sends alternate in blocks between a quiet connection and one the broker floods at
// RATE messages/s, so that both are measured under the same conditions of the machine.
import { performance } from 'node:perf_hooks'
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame, parseFrames, startBroker, stompFrame } from '../page/e2e/support/broker.js'
import { connectKelmira, waitForConnected } from '../page/e2e/support/brokerPage.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { delay } from '../page/e2e/support/processes.js'

const RATE = Number(process.argv[2] ?? 1000)
const SENDS = Number(process.env.SENDS ?? 40) // per condition
const BLOCK = 10 // sends in a row under one condition
const TICK_MS = 10
const LIMIT_MS = 100
const DESTINATION = '/app/bench-01/commands'

const now = () => performance.timeOrigin + performance.now()

// 300-byte telemetry bodies, as in the log benchmark.
function body(seq) {
  const head = `{"seq":${seq},"device":"bench-01","temp":21.5,"ok":true,"note":"`
  const tail = '"}'
  return head + 'x'.repeat(300 - head.length - tail.length) + tail
}

// In the page: the time of every press of 发送, on the same wall clock as performance.timeOrigin.
const watchPresses = () => {
  window.__presses = []
  document.addEventListener('click', (event) => {
    if (event.target.closest?.('.send-button')) window.__presses.push(performance.timeOrigin + event.timeStamp)
  }, true)
}

// The broker's side: stamps every SEND on arrival (by the `seq` of its body), answers its receipt,
// and floods the page while `flooding` is set.
function brokerSide(peer) {
  const arrivals = new Map()
  const waiting = new Map()
  peer.socket.on('message', (data, isBinary) => {
    if (isBinary) return
    const at = now()
    for (const frame of parseFrames(data.toString('utf8'))) {
      if (frame.command !== 'SEND') continue
      const seq = JSON.parse(frame.body).send
      arrivals.set(seq, at)
      waiting.get(seq)?.()
      peer.send(stompFrame('RECEIPT', { 'receipt-id': frame.headers.receipt }))
    }
  })
  const side = {
    arrivals,
    flooded: 0,
    flooding: false,
    arrival(seq, timeoutMs = 5000) {
      if (arrivals.has(seq)) return Promise.resolve(arrivals.get(seq))
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`send ${seq} did not reach the broker within ${timeoutMs} ms`)), timeoutMs)
        waiting.set(seq, () => { clearTimeout(timer); resolve(arrivals.get(seq)) })
      })
    },
    async flood() {
      const started = Date.now()
      let tick = 0
      while (side.flooding) {
        tick++
        const due = Math.round((RATE * tick * TICK_MS) / 1000)
        const frames = []
        while (side.flooded < due) frames.push(messageFrame(body(side.flooded++), { destination: '/topic/bench' }))
        if (frames.length) peer.send(frames.join(''))
        const wait = started + tick * TICK_MS - Date.now()
        if (wait > 0) await delay(wait)
      }
    },
  }
  return side
}

// The page's clock against ours: the offset seen with the shortest round trip of a few asks.
async function clockOffset(page) {
  let best = { rtt: Infinity, offset: 0 }
  for (let n = 0; n < 20; n++) {
    const before = now()
    const theirs = await page.evaluate(() => performance.timeOrigin + performance.now())
    const after = now()
    if (after - before < best.rtt) best = { rtt: after - before, offset: theirs - (before + after) / 2 }
  }
  return best
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

async function measure(page, side) {
  const panel = page.locator('.send-panel')
  await panel.locator('.send-destination input').fill(DESTINATION)
  const latencies = { quiet: [], stream: [] }
  let seq = 0
  let flood
  for (let block = 0; block < (2 * SENDS) / BLOCK; block++) {
    const condition = block % 2 ? 'stream' : 'quiet'
    if (condition === 'stream') {
      side.flooding = true
      flood = side.flood()
      await delay(1000) // the stream is in full flow before the first press
    }
    for (let n = 0; n < BLOCK; n++, seq++) {
      await panel.locator('.json-editor-area').fill(`{"send":${seq}}`)
      await delay(100 + Math.random() * 150) // presses at no fixed phase to the broker's ticks
      await panel.locator('.send-button').click()
      const arrived = await side.arrival(seq)
      const pressed = await page.evaluate((index) => window.__presses[index], seq)
      latencies[condition].push(arrived - (pressed - side.offset))
    }
    side.flooding = false
    await flood
  }
  return latencies
}

const context = {}
try {
  context.server = await startPageServer()
  context.api = await startFakeApi({ allowOrigin: context.server.origin })
  context.browser = await launchBrowser()
  context.broker = await startBroker()
  const page = await context.browser.newPage()
  await page.addInitScript(watchPresses)
  await page.goto(context.server.pageUrl)
  await connectKelmira(page, context.api, { websocket: context.broker.url, topic: '/topic/bench' })
  const side = brokerSide(await context.broker.nextPeer())
  await waitForConnected(page)
  await page.locator('.send-toggle').click()
  const clock = await clockOffset(page)
  side.offset = clock.offset

  const started = Date.now()
  const latencies = await measure(page, side)
  const seconds = (Date.now() - started) / 1000
  await page.locator('.counter-line', { hasText: `已接收 ${side.flooded} 条` }).waitFor({ timeout: 10_000 })
    .catch(() => console.log(`(the page did not count all ${side.flooded} streamed messages)`))
  const received = /已接收 (\d+) 条/.exec(await page.locator('.counter-line').textContent())?.[1]

  const row = (label, values, peer) => {
    const figures = [percentile(values, 50), percentile(values, 95), Math.max(...values)]
    const versus = peer ? `   ${figures.map((value, n) => (value / [percentile(peer, 50), percentile(peer, 95), Math.max(...peer)][n]).toFixed(2) + 'x').join(' ')}` : ''
    console.log(`  ${label.padEnd(22)}${figures.map((value) => value.toFixed(1).padStart(9)).join('')}${versus}`)
  }
  console.log(`send latency, press in the page to SEND at the scripted broker: ${SENDS} sends under each condition, ` +
    `in alternating blocks of ${BLOCK} (limit ${LIMIT_MS} ms under the stream)`)
  console.log(`  ${''.padEnd(22)}${['median', 'p95', 'max'].map((name) => `${name} ms`.padStart(9)).join('')}   vs quiet (median p95 max)`)
  row('quiet connection', latencies.quiet)
  row(`${RATE} msg/s arriving`, latencies.stream, latencies.quiet)
  const over = latencies.stream.filter((value) => value > LIMIT_MS).length
  console.log(`  sends over ${LIMIT_MS} ms under the stream: ${over} of ${latencies.stream.length}`)
  console.log(`  streamed ${side.flooded} messages over ${seconds.toFixed(1)} s; the page counted ${received} (已接收)`)
  console.log(`  (page clock offset ${clock.offset.toFixed(2)} ms, found with a ${clock.rtt.toFixed(2)} ms round trip)`)
} finally {
  await context.browser?.stop()
  await context.broker?.stop()
  await context.api?.stop()
  await context.server?.stop()
}
