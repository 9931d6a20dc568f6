// See page-log.sh. Each run gets a fresh page; what the page did is observed from inside it:
// a MutationObserver notes the sequence number of every entry added to the log (entries that
// arrive and are dropped within one frame never reach the screen, so "rendered" may be below
// "sent"), a PerformanceObserver the long tasks, and a requestAnimationFrame loop the frame
// intervals.
import { readFile } from 'node:fs/promises'
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame, startBroker } from '../page/e2e/support/broker.js'
import { connectKelmira, waitForConnected } from '../page/e2e/support/brokerPage.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { withConnectedPage } from './connectedPage.mjs'
import { delay } from '../page/e2e/support/processes.js'

const SECONDS = 10
// CPU_SLOWDOWN=N: the flood rows run with the page's main thread slowed N times (Chromium's CPU
// throttling), standing for a slower machine than this one; 1 by default.
const CPU_SLOWDOWN = Number(process.env.CPU_SLOWDOWN ?? 1)
// FLOOD_ONLY=1: the flood rows alone, without the export and the chart.
const FLOOD_ONLY = process.env.FLOOD_ONLY === '1'
const TICK_MS = 10
const rates = process.argv.slice(2).map(Number).filter((rate) => rate > 0)
if (rates.length === 0) rates.push(1000, 5000, 10000)

// 300-byte JSON bodies carrying their sequence number: flat, or nested as devices often send them,
// with the time of sending and an object inside (more tokens to highlight, and the harder case).
const padded = (head, tail = '"}') => head + 'x'.repeat(300 - head.length - tail.length) + tail
const BODIES = {
  flat: (seq) => padded(`{"seq":${seq},"device":"bench-01","temp":21.5,"ok":true,"note":"`),
  nested: (seq) => padded(`{"seq":${seq},"ts":${Date.now()},"data":{"temp":21.53,"hum":40.2,"ok":true},"note":"`),
}
const body = BODIES.flat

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
    // An entry reaches the screen in a new block appended at the end, or, when the screen turns
    // over, in a block already there whose texts are set in place; either way it counts once its
    // block changed. Blocks put in above the others are older entries filled in after a burst.
    const blockOf = (node) => {
      while (node && node.parentNode !== log) node = node.parentNode
      return node
    }
    new MutationObserver((records) => {
      const changed = new Set()
      for (const record of records) {
        if (record.target === log) {
          if (record.nextSibling === null) record.addedNodes.forEach((node) => changed.add(node))
        } else {
          changed.add(blockOf(record.target))
        }
      }
      for (const block of log.children) {
        if (!changed.has(block)) continue
        for (const match of block.textContent.matchAll(/"seq":(\d+)/g)) bench.seqs.push(Number(match[1]))
        bench.newestShownAt = Date.now()
      }
    }).observe(log, { childList: true, subtree: true, characterData: true })
  }
  watch()
}

// Whether the counter line accounts for all `expected` messages: those received, and those the
// worker dropped from the live view while the page fell behind ("已丢弃", as it should then).
// Resolves to { all, dropped }, or null for a page without a counter line.
async function countedAll(page, expected, timeout = 5000) {
  const line = page.locator('.counter-line')
  if ((await line.count()) === 0) return null
  const read = async () => {
    const text = await line.textContent()
    const figure = (label) => Number(new RegExp(`${label} (\\d+) 条`).exec(text)?.[1] ?? 0)
    return { all: figure('已接收') + figure('已丢弃') === expected, dropped: figure('已丢弃') }
  }
  const deadline = Date.now() + timeout
  let counts = await read()
  while (!counts.all && Date.now() < deadline) {
    await delay(100)
    counts = await read()
  }
  return counts
}

async function slowDown(page, rate) {
  const session = await page.context().newCDPSession(page)
  await session.send('Emulation.setCPUThrottlingRate', { rate })
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

// A fresh page, observed from its start and connected through the scripted broker, for `use`.
const withObservedPage = (context, use) => withConnectedPage(context, use, { initScripts: [observe] })

// The workbench in use: a filter that every message matches, and the inspector open on a message.
async function useWorkbench(page, peer) {
  peer.send(messageFrame(body(-1)))
  await page.locator('.log-entry').first().click()
  await page.locator('.message-inspector').waitFor()
  await page.locator('.filter-input input').fill('"seq"')
  await page.waitForTimeout(400) // the filter applies after its pause
  await page.locator('.log-container').evaluate((e) => e.scrollTo(0, e.scrollHeight))
}

function run(context, rate, { workbench = false, shape = 'flat', label = workbench ? 'wb' : '' } = {}) {
  const body = BODIES[shape]
  if (shape !== 'flat') label = [shape, label].filter(Boolean).join('+')
  return withObservedPage(context, async (page, peer) => {
    if (workbench) await useWorkbench(page, peer)
    if (CPU_SLOWDOWN !== 1) await slowDown(page, CPU_SLOWDOWN)
    await page.evaluate(() => { window.__bench.recording = true })

    let sent = 0
    const started = Date.now()
    for (let tick = 1; tick <= (SECONDS * 1000) / TICK_MS; tick++) {
      const due = Math.round((rate * tick * TICK_MS) / 1000)
      while (sent < due) peer.send(messageFrame(body(sent++)))
      const wait = started + tick * TICK_MS - Date.now()
      if (wait > 0) await delay(wait)
    }
    const sentAt = Date.now()
    const sendSeconds = (sentAt - started) / 1000
    // Let the page catch up with what is in flight, then stop recording.
    const deadline = Date.now() + 10_000
    while (Date.now() < deadline) {
      const newest = await page.evaluate(() => window.__bench.seqs.at(-1))
      if (newest === sent - 1) break
      await delay(100)
    }
    // The older entries of the last burst are filled in when the stream pauses.
    await page.waitForFunction((count) => document.querySelector('.log-container').children.length >= count,
      Math.min(200, sent), { timeout: 5000 }).catch(() => {})
    const seen = await page.evaluate(() => {
      const bench = window.__bench
      bench.recording = false
      const { seqs, longest, longTasks, frames, newestShownAt } = bench
      return { seqs, longest, longTasks, frames, newestShownAt }
    })
    const counted = await countedAll(page, sent + (workbench ? 1 : 0)) // and the inspector's message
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
      counted,
      // The newest message on screen, after the last one was sent (clocks of one machine).
      lastShownLate: seen.seqs.at(-1) === sent - 1 ? seen.newestShownAt - sentAt : NaN,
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
  return withObservedPage(context, async (page, peer) => {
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

// A 300-byte JSON body with four numbers that move: what the chart run plots.
function chartBody(seq) {
  const head = `{"seq":${seq},"temp":${(20 + Math.sin(seq / 500) * 5).toFixed(2)},"humidity":${(50 + Math.cos(seq / 700) * 20).toFixed(1)},` +
    `"pressure":${(101325 + (seq % 1000)).toString()},"note":"`
  const tail = '"}'
  return head + 'x'.repeat(300 - head.length - tail.length) + tail
}

// Notes each chart redraw: a frame callback during which the chart's canvas was cleared, with how
// long that callback took and which frame it belonged to.
const observeChart = () => {
  const chart = { redraws: [], perFrame: new Map(), recording: false }
  window.__chart = chart
  let drew = false
  const clearRect = CanvasRenderingContext2D.prototype.clearRect
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas.closest?.('.chart-plot')) drew = true
    return clearRect.apply(this, args)
  }
  const requestFrame = window.requestAnimationFrame.bind(window)
  window.requestAnimationFrame = (callback) => requestFrame((time) => {
    drew = false
    const started = performance.now()
    callback(time)
    if (!drew || !chart.recording) return
    chart.redraws.push(performance.now() - started)
    chart.perFrame.set(time, (chart.perFrame.get(time) ?? 0) + 1)
  })
}

// The chart in use: four series plotted over a full recording of `count` messages; the time of a
// redraw over all of them (span changes make the redraws), beside uPlot drawing the same points
// undecimated in the same page; then `rate` messages/s for SECONDS.
async function chartRun(context, { count = 100_000, rate = 1000 } = {}) {
  const broker = await startBroker()
  const page = await context.browser.newPage()
  try {
    await page.addInitScript(observe)
    await page.addInitScript(observeChart)
    // uPlot on its own, for the peer figure: an init script, as the page's content policy refuses
    // a script put in by hand; an init script runs in a scope of its own, so the global is set.
    const uPlotSource = await readFile(new URL('../page/node_modules/uplot/dist/uPlot.iife.min.js', import.meta.url), 'utf8')
    await page.addInitScript({ content: `${uPlotSource}\nwindow.uPlot = uPlot` })
    await page.goto(context.server.pageUrl)
    await connectKelmira(page, context.api, { websocket: broker.url, topic: '/topic/bench' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    peer.send(messageFrame(chartBody(0)))
    await page.locator('.log-entry').first().click()
    for (const path of ['seq', 'temp', 'humidity', 'pressure']) {
      await page.locator(`.message-inspector .json-line[data-path="${path}"] .plot-toggle`).click()
    }
    for (let from = 1; from < count; from += 1000) {
      peer.send(Array.from({ length: Math.min(1000, count - from) }, (_, n) => messageFrame(chartBody(from + n))).join(''))
      await delay(5)
    }
    await page.locator('.counter-line', { hasText: `已接收 ${count} 条` }).waitFor({ timeout: 120_000 })
    const span = (label) => page.locator('.chart-span .el-radio-button').filter({ hasText: new RegExp(`^${label}$`) }).click()
    await span('全部')
    await delay(1000)

    await page.evaluate(() => { window.__chart.recording = true })
    for (let n = 0; n < 20; n++) {
      await span(n % 2 ? '全部' : '15 分钟')
      await delay(150)
    }
    const redraws = await page.evaluate(() => {
      window.__chart.recording = false
      return window.__chart.redraws.splice(0)
    })
    const rows = await page.locator('.chart-legend-row').count()
    const raw = await rawUplot(page, count)

    await page.evaluate(() => {
      Object.assign(window.__bench, { recording: true, longest: 0, longTasks: 0, frames: [] })
      window.__chart.perFrame.clear()
      window.__chart.recording = true
    })
    let sent = count
    const started = Date.now()
    for (let tick = 1; tick <= (SECONDS * 1000) / TICK_MS; tick++) {
      const due = count + Math.round((rate * tick * TICK_MS) / 1000)
      while (sent < due) peer.send(messageFrame(chartBody(sent++)))
      const wait = started + tick * TICK_MS - Date.now()
      if (wait > 0) await delay(wait)
    }
    await delay(500)
    const live = await page.evaluate(() => {
      window.__bench.recording = window.__chart.recording = false
      const { longest, longTasks, frames } = window.__bench
      return { longest, longTasks, frames, redraws: window.__chart.redraws, mostPerFrame: Math.max(0, ...window.__chart.perFrame.values()) }
    })
    return { count, rate, rows, redraws, raw, live }
  } finally {
    await page.close()
    await broker.stop()
  }
}

// uPlot alone, in the same page, drawing the same number of points per series without decimation
// into a plot of the chart's size: the time of setData with its draw.
async function rawUplot(page, count) {
  return page.evaluate((count) => {
    const plot = document.querySelector('.chart-plot')
    const host = document.createElement('div')
    document.body.append(host)
    const x = Float64Array.from({ length: count }, (_, i) => 1.7e12 + i * 10)
    const ys = [0, 1, 2, 3].map((s) => Array.from({ length: count }, (_, i) => Math.sin(i / (300 + s * 100)) * (s + 1)))
    const chart = new window.uPlot({
      width: plot.clientWidth,
      height: plot.clientHeight,
      ms: 1,
      series: [{}, ...ys.map((_, s) => ({ stroke: ['red', 'blue', 'green', 'black'][s] }))],
    }, [x, ...ys], host)
    const times = []
    for (let n = 0; n < 10; n++) {
      const started = performance.now()
      chart.batch(() => chart.setData([x, ...ys.map((y) => y.slice())]))
      times.push(performance.now() - started)
    }
    chart.destroy()
    host.remove()
    return times
  }, count)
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
  console.log('rate/s             sent  rendered  counted  dropped  in order  newest 200 shown  last shown ms  long tasks  longest ms  p99 frame ms  p99 vs idle')
  for (const rate of rates) {
    const plain = await run(context, rate)
    printRun(plain, baseline)
    printRun(await run(context, rate, { shape: 'nested' }), baseline, plain)
    printRun(await run(context, rate, { workbench: true }), baseline, plain)
    if (context.peerServer) printRun(await run({ ...context, server: context.peerServer }, rate, { label: 'peer' }), baseline, plain)
  }
  console.log('(nested: bodies with the time of sending and an object inside; wb: a filter every message matches, and')
  console.log(' the inspector open on a message; peer: the page of')
  console.log(` ${process.env.TESSIVANE_PEER_REV ?? 'PEER_PAGE_REV'}; "vs plain": longest task and p99 frame interval against the plain row above;`)
  console.log(' counted: the counter line has every message, received or dropped from the live view while the page fell')
  console.log(' behind (dropped: its 已丢弃, as the backlog then should); n/a: a page without a counter line;')
  console.log(' last shown: ms from the last message sent until it shows)')
  if (CPU_SLOWDOWN !== 1) console.log(`(the flood rows ran with the page's main thread slowed ${CPU_SLOWDOWN} times)`)
  if (!FLOOD_ONLY) await exportAndChart(context, baseline)
} finally {
  await context.browser?.stop()
  await context.api?.stop()
  await context.server?.stop()
  await context.peerServer?.stop()
}

async function exportAndChart(context, baseline) {
  console.log(`export of 100000 recorded messages of 300 bytes (limit: 2 s, no task over 100 ms):`)
  for (const r of await exportRun(context)) {
    console.log(`  ${r.format.padEnd(10)} ${r.seconds.toFixed(2)} s to the download, ${(r.bytes / 1048576).toFixed(1)} MiB, ` +
      `longest main-thread task ${r.longTasks ? `${r.longest.toFixed(0)} ms` : 'under 50 ms'}`)
  }
  const chart = await chartRun(context)
  const redraw = (values) => `median ${percentile(values, 50).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`
  console.log(`chart: ${chart.rows} series over ${chart.count} recorded messages (limits: a redraw under 16 ms, one a frame, no task over 50 ms):`)
  console.log(`  redraw of ${chart.count} points per series: ${redraw(chart.redraws)} (${chart.redraws.length} redraws); ` +
    `uPlot alone with the raw points: median ${percentile(chart.raw, 50).toFixed(1)} ms ` +
    `(${(percentile(chart.redraws, 50) / percentile(chart.raw, 50)).toFixed(2)}x)`)
  console.log(`  live at ${chart.rate}/s for ${SECONDS} s: ${chart.live.redraws.length} redraws, at most ${chart.live.mostPerFrame} a frame, ` +
    `${redraw(chart.live.redraws)}; long tasks ${chart.live.longTasks}` +
    `${chart.live.longTasks ? ` (longest ${chart.live.longest.toFixed(0)} ms)` : ''}; ` +
    `p99 frame ${percentile(chart.live.frames, 99).toFixed(1)} ms (${(percentile(chart.live.frames, 99) / baseline.p99).toFixed(2)}x idle)`)
}

function ratio(value, peer) {
  return peer > 0 ? `${(value / peer).toFixed(2)}x` : 'n/a'
}

function countedText(counted) {
  if (counted === null) return 'n/a'
  return counted.all ? 'yes' : 'NO'
}

function printRun(r, baseline, plain) {
  const versus = plain ? `   vs plain: longest ${ratio(r.longest, plain.longest)}, p99 ${ratio(r.p99, plain.p99)}` : ''
  console.log([
    `${String(r.rate).padStart(6)} ${r.label.padEnd(9)}`,
    String(r.sent).padStart(6),
    String(r.logged).padStart(9),
    countedText(r.counted).padStart(8),
    String(r.counted?.dropped ?? '-').padStart(8),
    (r.inOrder ? 'yes' : 'NO').padStart(9),
    (r.newestShown ? 'yes' : 'NO').padStart(17),
    (Number.isNaN(r.lastShownLate) ? 'never' : r.lastShownLate.toFixed(0)).padStart(14),
    String(r.longTasks).padStart(11),
    (r.longTasks ? r.longest.toFixed(0) : '<50').padStart(11),
    r.p99.toFixed(1).padStart(13),
    `${(r.p99 / baseline.p99).toFixed(2)}x`.padStart(12),
  ].join(' ') + versus)
  if (r.sendSeconds > SECONDS * 1.1) console.log(`  (the broker needed ${r.sendSeconds.toFixed(1)} s to send)`)
}
