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

// A fresh page, observed from its start and connected through the scripted broker, for `use`.
async function withConnectedPage(context, use) {
  const broker = await startBroker()
  const page = await context.browser.newPage()
  try {
    await page.addInitScript(observe)
    await page.goto(context.server.pageUrl)
    await connectKelmira(page, context.api, { websocket: broker.url, topic: '/topic/bench' })
    const peer = await broker.nextPeer()
    await waitForButton(page, '断开')
    return await use(page, peer)
  } finally {
    await page.close()
    await broker.stop()
  }
}

// The workbench in use: a filter that every message matches, and the inspector open on a message.
async function useWorkbench(page, peer) {
  peer.send(messageFrame(body(-1)))
  await page.locator('.log-entry').first().click()
  await page.locator('.message-inspector').waitFor()
  await page.locator('.filter-input input').fill('"seq"')
  await page.waitForTimeout(400) // the filter applies after its pause
  await page.locator('.log-container').evaluate((e) => e.scrollTo(0, e.scrollHeight))
}

function run(context, rate, { workbench = false, label = workbench ? 'wb' : '' } = {}) {
  return withConnectedPage(context, async (page, peer) => {
    if (workbench) await useWorkbench(page, peer)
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
    if (workbench) seen.seqs = seen.seqs.filter((seq) => seq >= 0) // the message the inspector shows
    const inOrder = seen.seqs.every((seq, index) => index === 0 || seq > seen.seqs[index - 1])
    const newestShown = shownSeqs.length === Math.min(200, sent) && shownSeqs.every((seq, index) => seq === sent - shownSeqs.length + index)
    return {
      rate,
      label,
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
  })
}

// Export of a full recording: 100,000 messages of 300 bytes, then 导出 (JSON Lines) and 导出 CSV;
// the time from the press to the download, and the longest main-thread task meanwhile.
function exportRun(context, count = 100_000) {
  return withConnectedPage(context, async (page, peer) => {
    for (let from = 0; from < count; from += 1000) {
      peer.send(Array.from({ length: Math.min(1000, count - from) }, (_, n) => messageFrame(body(from + n))).join(''))
      await delay(5)
    }
    await page.locator('.counter-line', { hasText: `已接收 ${count} 条` }).waitFor({ timeout: 120_000 })
    const results = []
    for (const [format, press] of [
      ['JSON Lines', () => page.locator('.export-menu button', { hasText: '导出' }).first().click()],
      ['CSV', async () => {
        await page.locator('.export-menu .el-dropdown__caret-button').click()
        await page.locator('.el-dropdown-menu__item', { hasText: '导出 CSV' }).click()
      }],
    ]) {
      await delay(500)
      await page.evaluate(() => Object.assign(window.__bench, { recording: true, longest: 0, longTasks: 0 }))
      const started = Date.now()
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), press()])
      const seconds = (Date.now() - started) / 1000
      await delay(200)
      const tasks = await page.evaluate(() => ({ longest: window.__bench.longest, longTasks: window.__bench.longTasks }))
      let bytes = 0
      for await (const chunk of await download.createReadStream()) bytes += chunk.length
      results.push({ format, seconds, bytes, ...tasks })
      await page.evaluate(() => { window.__bench.recording = false })
    }
    return results
  })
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
  if (process.env.TESSIVANE_PEER_PAGE) {
    context.peerServer = await startPageServer({ args: [`-dir=${process.env.TESSIVANE_PEER_PAGE}`] })
  }
  context.api = await startFakeApi({ allowOrigin: '*' }) // both page servers' origins
  context.browser = await launchBrowser()
  const baseline = await idle(context)
  console.log(`idle page: frame interval p50 ${baseline.p50.toFixed(1)} ms, p99 ${baseline.p99.toFixed(1)} ms`)
  console.log('rate/s          sent  rendered  in order  newest 200 shown  long tasks  longest ms  p99 frame ms  p99 vs idle')
  for (const rate of rates) {
    const plain = await run(context, rate)
    printRun(plain, baseline)
    printRun(await run(context, rate, { workbench: true }), baseline, plain)
    if (context.peerServer) printRun(await run({ ...context, server: context.peerServer }, rate, { label: 'before' }), baseline, plain)
  }
  console.log('(wb: a filter every message matches, and the inspector open on a message; before: the page before')
  console.log(' the workbench; "vs plain": longest task and p99 frame interval against the plain row above)')
  console.log(`export of 100000 recorded messages of 300 bytes (limit: 2 s, no task over 100 ms):`)
  for (const r of await exportRun(context)) {
    console.log(`  ${r.format.padEnd(10)} ${r.seconds.toFixed(2)} s to the download, ${(r.bytes / 1048576).toFixed(1)} MiB, ` +
      `longest main-thread task ${r.longTasks ? `${r.longest.toFixed(0)} ms` : 'under 50 ms'}`)
  }
} finally {
  await context.browser?.stop()
  await context.api?.stop()
  await context.server?.stop()
  await context.peerServer?.stop()
}

function ratio(value, peer) {
  return peer > 0 ? `${(value / peer).toFixed(2)}x` : 'n/a'
}

function printRun(r, baseline, plain) {
  const versus = plain ? `   vs plain: longest ${ratio(r.longest, plain.longest)}, p99 ${ratio(r.p99, plain.p99)}` : ''
  console.log([
    `${String(r.rate).padStart(6)} ${r.label.padEnd(6)}`,
    String(r.sent).padStart(6),
    String(r.logged).padStart(9),
    (r.inOrder ? 'yes' : 'NO').padStart(9),
    (r.newestShown ? 'yes' : 'NO').padStart(17),
    String(r.longTasks).padStart(11),
    (r.longTasks ? r.longest.toFixed(0) : '<50').padStart(11),
    r.p99.toFixed(1).padStart(13),
    `${(r.p99 / baseline.p99).toFixed(2)}x`.padStart(12),
  ].join(' ') + versus)
  if (r.sendSeconds > SECONDS * 1.1) console.log(`  (the broker needed ${r.sendSeconds.toFixed(1)} s to send)`)
}
