// Hostile-broker figures for the page in headless Chromium (bench/page-abuse.sh runs it): a scripted
// broker sends what no broker should, and each case prints what it cost the tab (peak PSS of its
// renderer processes, the page's JS heap at its peak and after a collection), the longest task on
// the page's main thread, and what the page showed at the end (badge, counter line, toasts).
// The 断开 cases print the ms from the click until the broker reads the DISCONNECT, until the button
// offers 连接 again, and until the badge reads 未连接.
//
// Every case runs on the current page and, when TESSIVANE_PEER_PAGE names one, on that earlier page
// served by the same page server; each is cut off after CASE_SECONDS.
import { readdirSync, readFileSync } from 'node:fs'
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame, startBroker } from '../page/e2e/support/broker.js'
import { connectKelmira, pressButton, waitForConnected } from '../page/e2e/support/brokerPage.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { delay } from '../page/e2e/support/processes.js'

const MiB = 1024 * 1024
const numberFrom = (name, fallback) => Number(process.env[name] ?? fallback)
const CASE_SECONDS = numberFrom('CASE_SECONDS', 60)
const HEADER_SECONDS = numberFrom('HEADER_SECONDS', 20) // how long frames of 10,000 headers go on
const TINY_FRAMES = numberFrom('TINY_FRAMES', 2_000_000)
const UNTERMINATED_MB = numberFrom('UNTERMINATED_MB', 262)
const HUGE_MB = numberFrom('HUGE_MB', 50)

// Installed before the page's own scripts: the longest task the page's main thread ran.
function observeTasks() {
  window.__abuse = { longest: 0 }
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__abuse.longest = Math.max(window.__abuse.longest, entry.duration)
  }).observe({ type: 'longtask', buffered: true })
}

// The proportional set size, in MB, of every renderer this process started (through Chromium).
function rendererPssMb() {
  const children = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      children.set(Number(name), parent)
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let at = pid; at > 1; at = children.get(at) ?? 0) if (at === process.pid) return true
    return false
  }
  let kb = 0
  for (const pid of children.keys()) {
    if (pid === process.pid || !ours(pid)) continue
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0)
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024
}

async function heapMb(page, { collect = false } = {}) {
  const session = await page.context().newCDPSession(page)
  try {
    if (collect) await session.send('HeapProfiler.collectGarbage')
    const { usedSize } = await session.send('Runtime.getHeapUsage')
    return usedSize / MiB
  } finally {
    await session.detach()
  }
}

// Resolves with `promise`'s value, or with `fallback` after `ms` (a page that no longer answers).
const within = (promise, ms, fallback) => Promise.race([promise, delay(ms).then(() => fallback)])

async function shownText(page) {
  const text = page.evaluate(() => {
    const of = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim()).join(' | ')
    return { badge: of('.connection-badge'), counters: of('.counter-line'), toasts: of('.el-message') }
  })
  return within(text, 5000, { badge: '(page not answering)', counters: '', toasts: '' })
}

// A connected page of `pageUrl` and its broker peer, for `use`; the page and broker go afterwards.
async function withConnectedPage(rig, pageUrl, brokerOptions, use) {
  const broker = await startBroker(brokerOptions)
  const page = await rig.browser.newPage()
  try {
    await page.addInitScript(observeTasks)
    await page.goto(pageUrl)
    await connectKelmira(page, rig.api, { websocket: broker.url, topic: '/topic/abuse' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    return await use(page, peer)
  } finally {
    await within(page.close(), 10_000)
    await broker.stop()
  }
}

// Sends while the socket's buffer has room, so that the broker's own memory stays small.
async function sendPaced(peer, frames) {
  for (const frame of frames) {
    peer.send(frame)
    while (peer.socket.bufferedAmount > 8 * MiB) await delay(5)
  }
}

function* repeated(count, make) {
  for (let n = 0; n < count; n++) yield make(n)
}

function* timed(seconds, make) {
  const end = Date.now() + seconds * 1000
  for (let n = 0; Date.now() < end; n++) yield make(n)
}

const manyHeaders = (n) => {
  const headers = {}
  for (let h = 0; h < 10_000; h++) headers[`x-h${h}`] = `v${n}`
  return messageFrame(`{"n":${n}}`, headers)
}

const unterminated = function* () {
  yield 'MESSAGE\nsubscription:sub-0\ndestination:/topic/abuse\n\n'
  const chunk = 'x'.repeat(MiB)
  for (let sent = 0; sent < UNTERMINATED_MB; sent++) yield chunk
}

const FLOOD_CASES = {
  'headers-10k': () => timed(HEADER_SECONDS, manyHeaders),
  'tiny-frames': () => repeated(TINY_FRAMES, (n) => messageFrame(String(n))),
  unterminated,
  'huge-message': () => repeated(1, () => messageFrame(`{"blob":"${'y'.repeat(HUGE_MB * MiB)}"}`)),
}

// Item 1: a flood of one kind; samples the tab's memory and heap while it goes on and after.
async function floodCase(rig, pageUrl, name) {
  return withConnectedPage(rig, pageUrl, {}, async (page, peer) => {
    const before = { pss: rendererPssMb(), heap: await heapMb(page) }
    let peak = { ...before }
    let sampling = true
    const sampler = (async () => {
      while (sampling) {
        peak = { pss: Math.max(peak.pss, rendererPssMb()), heap: Math.max(peak.heap, await within(heapMb(page), 2000, 0)) }
        await delay(500)
      }
    })()
    const started = Date.now()
    await within(sendPaced(peer, FLOOD_CASES[name]()), CASE_SECONDS * 1000)
    const sentAt = Date.now()
    await delay(3000) // what is in flight arrives
    // The one huge message: how long until the counter line has it, if it ever does.
    const counted = name === 'huge-message'
      ? await page.locator('.counter-line', { hasText: '已接收 1 条' })
        .waitFor({ timeout: CASE_SECONDS * 1000 })
        .then(() => `; counted ${Date.now() - sentAt} ms after it was sent`, () => `; not counted within ${CASE_SECONDS + 3} s`)
      : ''
    sampling = false
    await sampler
    const longest = await within(page.evaluate(() => window.__abuse.longest), 5000, NaN)
    const after = await within(heapMb(page, { collect: true }), 10_000, NaN)
    const shown = await shownText(page)
    const seconds = (Date.now() - started) / 1000
    return `${name}: ${seconds.toFixed(1)} s; tab PSS ${before.pss.toFixed(0)} → peak ${peak.pss.toFixed(0)} MB; ` +
      `JS heap ${before.heap.toFixed(1)} → peak ${peak.heap.toFixed(1)}, after GC ${after.toFixed(1)} MB; ` +
      `longest task ${Math.round(longest)} ms${counted}; badge "${shown.badge}"; counters "${shown.counters}"; toasts "${shown.toasts}"`
  })
}

// Item 2: 断开 against a broker that never sends the DISCONNECT receipt, idle or under a flood, and
// under a flood against one that answers it. Times from the click: until the broker reads the
// DISCONNECT, until the button offers 连接 again, and until the badge reads 未连接.
async function disconnectCase(rig, pageUrl, name) {
  const flooding = name !== 'disconnect-no-receipt'
  const answerDisconnect = name === 'disconnect-flood-receipt'
  return withConnectedPage(rig, pageUrl, { answerDisconnect }, async (page, peer) => {
    let flood = true
    const sender = flooding
      ? (async () => {
          for (let n = 0; flood; n++) {
            peer.send(messageFrame(`{"n":${n},"pad":"${'p'.repeat(200)}"}`))
            if (n % 500 === 0) await delay(bufferedWait(peer))
          }
        })()
      : null
    if (flooding) await delay(3000)
    const clicked = Date.now()
    const since = (promise) => promise.then(() => Date.now() - clicked, () => null)
    const asked = since(disconnectRead(peer, CASE_SECONDS * 1000))
    await pressButton(page, '断开')
    const [button, idle] = await Promise.all([
      since(page.locator('.settings-form button', { hasText: '连接' }).waitFor({ timeout: CASE_SECONDS * 1000 })),
      since(page.locator('.connection-badge', { hasText: '未连接' }).waitFor({ timeout: CASE_SECONDS * 1000 })),
    ])
    flood = false
    await sender
    const shown = await shownText(page)
    const ms = (value) => (value === null ? `not within ${CASE_SECONDS} s` : `${value} ms`)
    return `${name}: 断开 → DISCONNECT read by the broker ${ms(await asked)}, button 连接 ${ms(button)}, ` +
      `未连接 ${ms(idle)}; badge "${shown.badge}"`
  })
}

// Resolves once the broker has read a DISCONNECT frame from the page.
async function disconnectRead(peer, timeoutMs) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const { data } = await peer.nextMessage(deadline - Date.now())
    if (typeof data === 'string' && data.startsWith('DISCONNECT\n')) return
  }
}

const bufferedWait = (peer) => (peer.socket.bufferedAmount > 8 * MiB ? 20 : 0)

const CASES = {
  ...Object.fromEntries(Object.keys(FLOOD_CASES).map((name) => [name, floodCase])),
  'disconnect-no-receipt': disconnectCase,
  'disconnect-flood': disconnectCase,
  'disconnect-flood-receipt': disconnectCase,
}

async function main() {
  const chosen = process.argv.slice(2).filter((name) => name in CASES)
  const names = chosen.length > 0 ? chosen : Object.keys(CASES)
  const pages = [['now', null]]
  if (process.env.TESSIVANE_PEER_PAGE) pages.push([`before (${process.env.TESSIVANE_PEER_REV})`, process.env.TESSIVANE_PEER_PAGE])
  for (const [label, dir] of pages) {
    const rig = {}
    try {
      rig.server = await startPageServer({ args: dir ? [`-dir=${dir}`] : [] })
      rig.api = await startFakeApi({ allowOrigin: rig.server.origin })
      for (const name of names) {
        // A browser per case: a tab that a case has wrecked takes nothing into the next one.
        rig.browser = await launchBrowser()
        try {
          console.log(`${label} ${await CASES[name](rig, rig.server.pageUrl, name)}`)
        } catch (error) {
          console.log(`${label} ${name}: failed: ${error.message.split('\n')[0]}`)
        } finally {
          await within(rig.browser.stop(), 15_000)
        }
      }
    } finally {
      await rig.api?.stop()
      await rig.server?.stop()
    }
  }
}

await main()
