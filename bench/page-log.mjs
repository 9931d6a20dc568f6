// See page-log.sh. Each run gets a fresh page; what the page did is observed from inside it:
// a MutationObserver notes the sequence number of every entry added to the log (entries that
// arrive and are dropped within one frame never reach the screen, so "rendered" may be below
// "sent"), a PerformanceObserver the long tasks, and a requestAnimationFrame loop the frame
// intervals.
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame, startBroker } from '../page/e2e/support/broker.js'
import { connectKelmira, waitForButton } from '../page/e2e/support/brokerPage.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { delay } from '../page/e2e/support/processes.js'

const SECONDS = 10
const TICK_MS = 10
const rates = process.argv.slice(2).map(Number).filter((rate) => rate > 0)
if (rates.length === 0) rates.push(1000, 5000, 10000)

// A 300-byte JSON body carrying its sequence number.
function body(seq) {
  const head = `{"seq":${seq},"device":"bench-01","temp":21.5,"ok":true,"note":"`
  const tail = '"}'
  return head + 'x'.repeat(300 - head.length - tail.length) + tail
}

const observe = () => {
  window.__bench = { seqs: [], longest: 0, longTasks: 0, frames: [], recording: false }
  const bench = window.__bench
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (!bench.recording) continue
      bench.longTasks++
      bench.longest = Math.max(bench.longest, entry.duration)
    }
  }).observe({ type: 'longtask', buffered: true })
  let last = 0
  const frame = (now) => {
    if (bench.recording && last) bench.frames.push(now - last)
    last = now
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  const watch = () => {
    const log = document.querySelector('.log-container')
    if (!log) return setTimeout(watch, 50)
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.addedNodes.length === 0) continue
        const text = Array.from(record.addedNodes, (node) => node.textContent).join('')
        for (const match of text.matchAll(/"seq":(\d+)/g)) bench.seqs.push(Number(match[1]))
      }
    }).observe(log, { childList: true })
  }
  watch()
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

async function run(context, rate) {
  const broker = await startBroker()
  const page = await context.browser.newPage()
  try {
    await page.addInitScript(observe)
    await page.goto(context.server.pageUrl)
    await connectKelmira(page, context.api, { websocket: broker.url, topic: '/topic/bench' })
    const peer = await broker.nextPeer()
    await waitForButton(page, '断开')
    await page.evaluate(() => { window.__bench.recording = true })

    let sent = 0
    const started = Date.now()
    for (let tick = 1; tick <= (SECONDS * 1000) / TICK_MS; tick++) {
      const due = Math.round((rate * tick * TICK_MS) / 1000)
      while (sent < due) peer.send(messageFrame(body(sent++)))
      const wait = started + tick * TICK_MS - Date.now()
      if (wait > 0) await delay(wait)
    }
    const sendSeconds = (Date.now() - started) / 1000
    // Let the page catch up with what is in flight, then stop recording.
    const deadline = Date.now() + 10_000
    while (Date.now() < deadline) {
      const newest = await page.evaluate(() => window.__bench.seqs.at(-1))
      if (newest === sent - 1) break
      await delay(100)
    }
    const seen = await page.evaluate(() => {
      const bench = window.__bench
      bench.recording = false
      return { seqs: bench.seqs, longest: bench.longest, longTasks: bench.longTasks, frames: bench.frames }
    })
    const shownSeqs = await page.locator('.log-container').evaluate((e) =>
      Array.from(e.children, (entry) => Number(/"seq":(\d+)/.exec(entry.textContent)?.[1])))
    // Entries that arrive and drop out within one frame never reach the screen; the rest must
    // appear in order, and the end state must be the newest 200.
    const inOrder = seen.seqs.every((seq, index) => index === 0 || seq > seen.seqs[index - 1])
    const newestShown = shownSeqs.length === Math.min(200, sent) && shownSeqs.every((seq, index) => seq === sent - shownSeqs.length + index)
    return {
      rate,
      sent,
      sendSeconds,
      logged: seen.seqs.length,
      inOrder,
      newestShown,
      longTasks: seen.longTasks,
      longest: seen.longest,
      p99: percentile(seen.frames, 99),
      p50: percentile(seen.frames, 50),
    }
  } finally {
    await page.close()
    await broker.stop()
  }
}

async function idle(context) {
  const page = await context.browser.newPage()
  try {
    await page.addInitScript(observe)
    await page.goto(context.server.pageUrl)
    await page.evaluate(() => { window.__bench.recording = true })
    await delay(SECONDS * 1000)
    const frames = await page.evaluate(() => window.__bench.frames)
    return { p99: percentile(frames, 99), p50: percentile(frames, 50) }
  } finally {
    await page.close()
  }
}

const context = {}
try {
  context.server = await startPageServer()
  context.api = await startFakeApi({ allowOrigin: context.server.origin })
  context.browser = await launchBrowser()
  const baseline = await idle(context)
  console.log(`idle page: frame interval p50 ${baseline.p50.toFixed(1)} ms, p99 ${baseline.p99.toFixed(1)} ms`)
  console.log('rate/s   sent  rendered  in order  newest 200 shown  long tasks  longest ms  p99 frame ms  p99 vs idle')
  for (const rate of rates) {
    const r = await run(context, rate)
    console.log([
      String(r.rate).padStart(6),
      String(r.sent).padStart(6),
      String(r.logged).padStart(9),
      (r.inOrder ? 'yes' : 'NO').padStart(9),
      (r.newestShown ? 'yes' : 'NO').padStart(17),
      String(r.longTasks).padStart(11),
      (r.longTasks ? r.longest.toFixed(0) : '<50').padStart(11),
      r.p99.toFixed(1).padStart(13),
      `${(r.p99 / baseline.p99).toFixed(2)}x`.padStart(12),
    ].join(' '))
    if (r.sendSeconds > SECONDS * 1.1) console.log(`  (the broker needed ${r.sendSeconds.toFixed(1)} s to send)`)
  }
} finally {
  await context.browser?.stop()
  await context.api?.stop()
  await context.server?.stop()
}
