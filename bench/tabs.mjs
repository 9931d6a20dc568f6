// See tabs.sh. Each run gets a fresh page with its tabs connected to brokers of their own; the
// page's main-thread busy time comes from Chromium's own task accounting (Performance.getMetrics,
// TaskDuration), the memory from the PSS of the browser's renderer processes (/proc), both taken
// right before the messages start and again once the page has taken the last one.
import { readFileSync } from 'node:fs'
import { launchBrowser } from '../page/e2e/support/browser.js'
import { messageFrame, startBroker } from '../page/e2e/support/broker.js'
import { connectKelmira, waitForConnected } from '../page/e2e/support/brokerPage.js'
import { startFakeApi } from '../page/e2e/support/fakeApi.js'
import { startPageServer } from '../page/e2e/support/pageServer.js'
import { delay } from '../page/e2e/support/processes.js'

const SECONDS = Number(process.env.SECONDS_PER_RUN ?? 10)
const TICK_MS = 10
const TOTAL_RATE = 1000
const ROUNDS = Number(process.env.ROUNDS ?? 2)
const LIMIT = 1.2

// A 300-byte JSON body carrying its sequence number.
function body(seq) {
  const head = `{"seq":${seq},"device":"bench-01","temp":21.5,"ok":true,"note":"`
  const tail = '"}'
  return head + 'x'.repeat(300 - head.length - tail.length) + tail
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)]

function rendererPssMiB(browserPid) {
  let total = 0
  for (const pid of descendants(browserPid)) {
    let command
    try {
      command = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      if (!command.includes('--type=renderer')) continue
      total += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1])
    } catch {
      continue // gone meanwhile
    }
  }
  return total / 1024
}

function descendants(pid) {
  const children = (parent) => {
    try {
      return readFileSync(`/proc/${parent}/task/${parent}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number)
    } catch {
      return []
    }
  }
  const found = []
  const queue = [pid]
  while (queue.length > 0) {
    for (const child of children(queue.shift())) {
      found.push(child)
      queue.push(child)
    }
  }
  return found
}

// The tab on screen.
const shown = (page) => page.locator('.device-tab:visible')

// `tabs` tabs, each on a broker of its own at TOTAL_RATE / tabs messages/s for SECONDS; the first
// tab stays selected, so the others receive while not shown.
async function run(context, tabs) {
  const brokers = []
  const page = await context.browser.newPage()
  try {
    await page.goto(context.server.pageUrl)
    const peers = []
    for (let n = 0; n < tabs; n++) {
      if (n > 0) await page.getByRole('button', { name: '添加设备' }).click()
      const broker = await startBroker()
      brokers.push(broker)
      await connectKelmira(shown(page), context.api, { websocket: broker.url, topic: `/topic/bench-${n}` })
      peers.push(await broker.nextPeer())
      await waitForConnected(shown(page))
    }
    if (tabs > 1) await page.locator('.tab-head').first().click()
    // The toasts of the connections leave first: four of them going one after another, each sliding
    // the others up a frame at a time, would be counted against the four tabs' stream.
    await page.waitForFunction(() => !document.querySelector('.el-message'), null, { timeout: 15_000, polling: 100 })
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Performance.enable')
    const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value
    await delay(1000)
    const busyBefore = await busy()
    const pssBefore = rendererPssMiB(context.browserPid)

    const perTab = TOTAL_RATE / tabs
    let sent = 0
    const started = Date.now()
    for (let tick = 1; tick <= (SECONDS * 1000) / TICK_MS; tick++) {
      const due = Math.round((perTab * tick * TICK_MS) / 1000)
      while (sent < due) {
        for (const peer of peers) peer.send(messageFrame(body(sent)))
        sent++
      }
      const wait = started + tick * TICK_MS - Date.now()
      if (wait > 0) await delay(wait)
    }
    // Every tab has taken its last message, as the page shows it: the counter line of the tab on
    // screen, the unread count on the label of each tab in the background (whose counter line is
    // not refreshed out of sight). Polled on a timer: polling every frame would add work of its own.
    await page.waitForFunction(
      (count) =>
        [...document.querySelectorAll('.device-tab')].every((pane, at) =>
          pane.checkVisibility()
            ? pane.querySelector('.counter-line')?.textContent.includes(`已接收 ${count} 条`)
            : document.querySelectorAll('.tab-head')[at]?.querySelector('.tab-unread')?.textContent === String(count),
        ),
      sent,
      { timeout: 30_000, polling: 100 },
    ).catch(() => {
      throw new Error(`tabs.mjs: ${tabs} tab(s) had not shown all ${sent} messages each 30 s after the last was sent`)
    })
    const busySeconds = (await busy()) - busyBefore
    const pssGrowth = rendererPssMiB(context.browserPid) - pssBefore
    return { tabs, sent: sent * tabs, busySeconds, pssGrowth }
  } finally {
    await page.close()
    for (const broker of brokers) await broker.stop()
  }
}

const context = {}
try {
  context.server = await startPageServer()
  context.api = await startFakeApi({ allowOrigin: '*' })
  context.browser = await launchBrowser()
  context.browserPid = Number(process.env.CHROMIUM_PID) || findBrowserPid()
  const one = []
  const four = []
  for (let round = 0; round < ROUNDS; round++) {
    one.push(await run(context, 1))
    four.push(await run(context, 4))
  }
  console.log(`${TOTAL_RATE} messages/s of 300 bytes for ${SECONDS} s, ${ROUNDS} alternating rounds, medians:`)
  console.log('tabs  rate/s each  received  main-thread busy s  PSS growth MiB')
  for (const runs of [one, four]) {
    const { tabs, sent } = runs[0]
    console.log(`${String(tabs).padStart(4)} ${String(TOTAL_RATE / tabs).padStart(12)} ${String(sent).padStart(9)}` +
      ` ${median(runs.map((r) => r.busySeconds)).toFixed(2).padStart(19)} ${median(runs.map((r) => r.pssGrowth)).toFixed(1).padStart(15)}`)
  }
  const busyRatio = median(four.map((r) => r.busySeconds)) / median(one.map((r) => r.busySeconds))
  // Growth below a few MiB is noise; the ratio is against at least 1 MiB.
  const pssRatio = Math.max(0, median(four.map((r) => r.pssGrowth))) / Math.max(1, median(one.map((r) => r.pssGrowth)))
  console.log(`four tabs against one: busy ${busyRatio.toFixed(2)}x, PSS growth ${pssRatio.toFixed(2)}x (limit ${LIMIT}x each): ` +
    (busyRatio <= LIMIT && pssRatio <= LIMIT ? 'within' : 'OVER'))
} finally {
  await context.browser?.stop()
  await context.api?.stop()
  await context.server?.stop()
}

// The Chromium this process started: the newest chromium child of this node process.
function findBrowserPid() {
  const pid = descendants(process.pid).find((child) => {
    try {
      const command = readFileSync(`/proc/${child}/cmdline`, 'utf8')
      return command.includes('chromium') && !command.includes('--type=')
    } catch {
      return false
    }
  })
  if (!pid) throw new Error('tabs.mjs: cannot find the Chromium it started')
  return pid
}
