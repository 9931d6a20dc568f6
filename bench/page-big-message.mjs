// See page-big-message.sh. One fresh page per size and page; long tasks are observed from inside
// the page (PerformanceObserver 'longtask', which reports every task over 50 ms) over three steps:
// the message's arrival until its log entry shows, its selection until the inspector shows it, and
// "显示全部" until the inspector shows the whole body. What shows is asked of the page with a plain
// query: a text match would read the log's 64 KiB on the page's main thread at every poll.
import { loadavg } from 'node:os'
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame } from '../page/e2e/support/broker.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { withConnectedPage } from './connectedPage.mjs'

// CPU_SLOWDOWN=N: the page's main thread slowed N times (Chromium's CPU throttling), standing for
// a slower or busier machine than this one; 1 by default.
const CPU_SLOWDOWN = Number(process.env.CPU_SLOWDOWN ?? 1)
const sizes = process.argv.slice(2).map(Number).filter((size) => size > 0)
if (sizes.length === 0) sizes.push(8_000, 16_000, 32_000, 60_000, 1_000_000, 16_000_000)

// A JSON array of small records, `bytes` long: what a device dumping its history sends.
function body(bytes) {
  const record = (n) => `{"n":${n},"temp":21.5,"note":"reading"}`
  const parts = []
  let length = 2
  for (let n = 0; length < bytes - 64; n++) {
    const text = record(n)
    parts.push(text)
    length += text.length + 1
  }
  const text = `[${parts.join(',')}]`
  return text + ' '.repeat(Math.max(0, bytes - text.length))
}

const observe = () => {
  window.__bench = { longest: 0, longTasks: 0 }
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.__bench.longTasks++
      window.__bench.longest = Math.max(window.__bench.longest, entry.duration)
    }
  }).observe({ type: 'longtask' })
}

// Runs `act`, waits for `done`, and gives the time taken and the long tasks meanwhile.
async function step(page, act, done) {
  await page.evaluate(() => Object.assign(window.__bench, { longest: 0, longTasks: 0 }))
  const started = Date.now()
  await act()
  await done()
  const ms = Date.now() - started
  await page.waitForTimeout(200) // a long task is reported once it has ended
  const { longest, longTasks } = await page.evaluate(() => window.__bench)
  return { ms, longest, longTasks }
}

// The log cuts a body over this many bytes (log/entry.js); one under it shows whole, in the log and
// in the inspector as a JSON tree, which has no "显示全部".
const SHOWN_BODY_BYTES = 64 * 1024

// A tree drawn whole: every run of lines, or at once by a page that drew it so. Asked with a plain
// query: the test library's own selector engine, polling a tree of thousands of lines, took a
// tenth of the page's main thread.
const TREE_DRAWN = '.message-inspector .json-tree:is([data-complete="true"], :not([data-complete]))'

function measure(context, bytes) {
  return withConnectedPage(context, async (page, peer) => {
    const frame = messageFrame(body(bytes))
    const cut = bytes > SHOWN_BODY_BYTES
    if (CPU_SLOWDOWN !== 1) await (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN })
    const timeout = { timeout: 120_000 }
    const entries = cut ? '.log-entry .log-truncated' : '.log-entry'
    const arrival = await step(page, () => peer.send(frame),
      () => page.waitForFunction((entries) => document.querySelector(entries), entries, timeout))
    // Under the cut: until the tree has drawn its every line.
    const selection = await step(page, () => page.locator('.log-entry').first().click(),
      () => page.waitForFunction((shown) => document.querySelector(shown), cut ? '.message-inspector .show-whole' : TREE_DRAWN, timeout))
    const whole = cut
      ? await step(page, () => page.locator('.message-inspector .show-whole').click(),
        () => page.locator('.message-inspector .inspector-whole[data-complete="true"]').waitFor(timeout))
      : null
    // "与上一条比较" on, the same message again, and its selection: compared with the first. When
    // the log no longer follows (the clicks on it above), "N 条新消息 ↓" shows the second message;
    // a short first one may leave the log following.
    await page.locator('.message-inspector .compare-button').click()
    peer.send(frame)
    const both = (entries) => document.querySelectorAll(entries).length === 2
    await page.waitForFunction((entries) => document.querySelectorAll(entries).length === 2 || document.querySelector('.new-messages'), entries, timeout)
    if (await page.locator('.new-messages').count()) await page.locator('.new-messages').click(timeout)
    await page.waitForFunction(both, entries, timeout)
    const compare = await step(page, () => page.locator('.log-entry').last().click(),
      () => page.waitForFunction(() => [...document.querySelectorAll('.message-diff .diff-none')].some((node) => node.textContent === '与上一条相同'), null, timeout))
    return { bytes, arrival, selection, whole, compare }
  }, { initScripts: [observe] })
}

const context = {}
try {
  context.server = await startPageServer()
  const pages = [['now', context.server]]
  if (process.env.TESSIVANE_PEER_PAGE) {
    context.peerServer = await startPageServer({ args: [`-dir=${process.env.TESSIVANE_PEER_PAGE}`] })
    pages.push([`before (${process.env.TESSIVANE_PEER_REV})`, context.peerServer])
  }
  context.api = await startFakeApi({ allowOrigin: '*' })
  context.browser = await launchBrowser()
  const slowed = CPU_SLOWDOWN === 1 ? '' : `; the page's main thread slowed ${CPU_SLOWDOWN} times`
  console.log(`one message of a big JSON body (goal: no main-thread task over 50 ms); load ${loadavg().map((n) => n.toFixed(1)).join(' ')}${slowed}`)
  console.log('page             body bytes   step                         time ms   long tasks   longest ms')
  for (const bytes of sizes) for (const [label, server] of pages) {
    const result = await measure({ ...context, server }, bytes)
    for (const [name, figures] of [
      ['arrival until the log shows it', result.arrival],
      ['selection until the inspector', result.selection],
      ['显示全部 until the whole shows', result.whole],
      ['与上一条比较 until it shows', result.compare],
    ]) {
      if (!figures) continue
      console.log([
        label.padEnd(16),
        String(bytes).padStart(10),
        `  ${name.padEnd(30)}`,
        String(figures.ms).padStart(7),
        String(figures.longTasks).padStart(12),
        (figures.longTasks ? figures.longest.toFixed(0) : '<50').padStart(12),
      ].join(' '))
    }
  }
} finally {
  await context.browser?.stop()
  await context.api?.stop()
  await context.server?.stop()
  await context.peerServer?.stop()
}
