// The data window against a real RabbitMQ with its web-STOMP plugin, started by the test on
// loopback: the Kelmira flow hands out RabbitMQ's address and a topic, the page logs what the test
// publishes, in order, and "断开" brings it back to not-connected although RabbitMQ never sends
// the DISCONNECT receipt over WebSocket.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser } from './support/browser.js'
import { connectKelmira, logLines, pressButton, toastTexts, waitForButton, waitForToast } from './support/brokerPage.js'
import { startFakeApi } from './support/fakeApi.js'
import { startPageServer } from './support/pageServer.js'
import { startRabbitMQ } from './support/rabbitmq.js'

let rabbit, server, api, browser, page

beforeAll(async () => {
  rabbit = await startRabbitMQ()
  server = await startPageServer()
  api = await startFakeApi({ allowOrigin: server.origin })
  browser = await launchBrowser()
  page = await browser.newPage()
  await page.goto(server.pageUrl)
}, 180_000)

afterAll(async () => {
  await browser?.stop()
  await api?.stop()
  await server?.stop()
  await rabbit?.stop()
}, 60_000)

// Topic messages reach only current subscribers: publish probes until one shows, so that the
// page's subscription is known to be in place before the real messages go out.
async function waitUntilSubscribed(topic) {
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

describe('RabbitMQ web-STOMP', () => {
  it('delivers 50 messages in order, and 断开 ends the connection', async () => {
    const topic = '/topic/device:1'
    await connectKelmira(page, api, { websocket: rabbit.webStompUrl, topic })
    await waitForButton(page, '断开', 20_000)
    expect(await toastTexts(page)).toContain('STOMP已连接')
    await waitUntilSubscribed(topic)

    const bodies = Array.from({ length: 50 }, (_, n) => JSON.stringify({ seq: n, temp: 20 + n / 10, ok: n % 2 === 0 }))
    await rabbit.publish(topic, bodies)
    await page.waitForFunction(
      () => document.querySelector('.log-container').textContent.endsWith('"seq":49,"temp":24.9,"ok":false}'),
      null,
      { timeout: 20_000 },
    )
    const shown = (await logLines(page)).filter((line) => !line.includes('"probe"'))
    expect(shown).toEqual(bodies.map((body) => `T ${body}`))

    await pressButton(page, '断开')
    await waitForButton(page, '连接', 20_000)
    await waitForToast(page, 'STOMP已断开')
  })
})
