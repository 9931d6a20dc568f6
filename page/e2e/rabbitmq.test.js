// The data window against a real RabbitMQ with its web-STOMP plugin, started by the test on
// loopback: the Kelmira flow hands out RabbitMQ's address and a topic, the page logs what the test
// publishes, in order, and "断开" brings it back to not-connected although RabbitMQ never sends
// the DISCONNECT receipt over WebSocket. The same in the real program's window (WebKitGTK).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { connectKelmira, logLines, pressButton, toastTexts, waitForButton, waitForToast } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'
import { startFakeApi } from './support/fakeApi.js'
import { startRabbitMQ } from './support/rabbitmq.js'
import { startProgramWindow, windowReports } from './support/rabbitmqWindow.js'

let rabbit

beforeAll(async () => {
  rabbit = await startRabbitMQ()
}, 180_000)

afterAll(async () => {
  await rabbit?.stop()
}, 60_000)

const lookupReply = (topic) => ({ status: 200, json: { code: 200, message: 'ok', data: { websocket: rabbit.webStompUrl, topic } } })

// Topic messages reach only current subscribers: publish probes until one shows, so that the
// page's subscription is known to be in place before the real messages go out.
async function waitUntilSubscribed(page, topic) {
  for (let attempt = 0; attempt < 50; attempt++) {
    await rabbit.publish(topic, ['{"probe":true}'])
    const shown = await page.waitForFunction(
      () => document.querySelector('.log-container').textContent.includes('"probe"'),
      null,
      { timeout: 400 },
    ).then(() => true, () => false)
    if (shown) return
  }
  throw new Error('the page never showed a probe message')
}

describe('RabbitMQ web-STOMP in Chromium', () => {
  let rig, api, browser, page

  beforeAll(async () => {
    rig = await startChromiumRig()
    ;({ api, browser } = rig)
    page = await browser.newPage()
    await page.goto(rig.server.pageUrl)
  }, 60_000)

  afterAll(() => rig?.stop(), 30_000)

  it('delivers 50 messages in order, and 断开 ends the connection', async () => {
    const topic = '/topic/device:1'
    await connectKelmira(page, api, { websocket: rabbit.webStompUrl, topic })
    await waitForButton(page, '断开', 20_000)
    // 断开 shows while still connecting too: the toast says the link is up.
    await expect.poll(() => toastTexts(page), { timeout: 20_000 }).toContain('STOMP已连接')
    await waitUntilSubscribed(page, topic)

    const bodies = Array.from({ length: 50 }, (_, n) => JSON.stringify({ seq: n, temp: 20 + n / 10, ok: n % 2 === 0 }))
    await rabbit.publish(topic, bodies)
    await page.waitForFunction(
      () => document.querySelector('.log-container').textContent.endsWith('"seq":49,"temp":24.9,"ok":false}'),
      null,
      { timeout: 20_000 },
    )
    // A burst shows its newest entries at once and the older ones when the stream pauses.
    const shown = async () => (await logLines(page)).filter((line) => !line.includes('"probe"'))
    await expect.poll(shown, { timeout: 5000 }).toEqual(bodies.map((body) => `T ${body}`))

    await pressButton(page, '断开')
    await waitForButton(page, '连接', 20_000)
    await waitForToast(page, 'STOMP已断开')
  })
})

describe('RabbitMQ web-STOMP in the program window', () => {
  let api, program

  afterAll(async () => {
    await program?.stop()
    await api?.stop()
  }, 30_000)

  // Waits for a report from the window that satisfies `accept`, probing RabbitMQ meanwhile if told.
  async function waitForReport(accept, { timeoutMs, whileWaiting = async () => {} }) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const reports = windowReports(api)
      const failure = reports.find((report) => report.error)
      if (failure) throw new Error(`the window's driver failed: ${failure.error}`)
      const found = reports.find(accept)
      if (found) return found
      if (Date.now() > deadline) {
        throw new Error(`no such report from the window; last: ${JSON.stringify(reports.at(-1))}\n${program.output()}`)
      }
      await whileWaiting()
      await new Promise((resolve) => setTimeout(resolve, 300))
    }
  }

  it('shows a published message and returns to not-connected on 断开', async () => {
    const topic = '/topic/window-device'
    api = await startFakeApi({ allowOrigin: '*' })
    api.respond((request) => (request.url.startsWith('/report?') ? { status: 200, text: '' } : lookupReply(topic)))
    program = await startProgramWindow({ apiUrl: api.url, finalMarker: 'window-check' })

    await waitForReport((report) => report.connected, { timeoutMs: 60_000 })
    await waitForReport((report) => report.log.includes('"probe"'), {
      timeoutMs: 20_000,
      whileWaiting: () => rabbit.publish(topic, ['{"probe":true}']),
    })
    await rabbit.publish(topic, ['{"message":"window-check","value":42}'])
    const shown = await waitForReport((report) => report.log.includes('window-check'), { timeoutMs: 10_000 })
    expect(shown.log.trimEnd().split('\n').at(-1)).toMatch(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \{"message":"window-check","value":42\}$/)
    const ended = await waitForReport((report) => !report.connected && report.log.includes('window-check'), { timeoutMs: 20_000 })
    expect(ended.toasts).toContain('STOMP已断开')
  }, 150_000)
})
