// Brings the page into a state worth looking at: connected through the scripted broker, a few dozen
// sensor messages received around a broker restart (the lost link and the reconnection in the
// log), the log compact, one nested message selected in the inspector (which holds the view still
// while more arrive). Used for the README's
// screenshot:  TESSIVANE_PAGE_SERVER=build/web/tessivane-page-server node page/e2e/support/workbenchScene.mjs docs/screenshots/workbench.png
import { launchBrowser } from './browser.js'
import { messageFrame, startBroker } from './broker.js'
import { connectKelmira, waitForConnected, waitForLogLines } from './brokerPage.js'
import { startFakeApi } from './fakeApi.js'
import { startPageServer } from './pageServer.js'

export function sensorBody(n) {
  return JSON.stringify({
    device: 'env-probe-07',
    seq: n,
    sensors: [
      { id: 'inlet', temp: +(20.5 + (n % 7) * 0.3).toFixed(1) },
      { id: 'core', temp: +(41 + (n % 5) * 0.7).toFixed(1), load: 0.62 },
      { id: 'outlet', temp: +(23.1 + (n % 3) * 0.2).toFixed(1) },
    ],
    status: { ok: n % 9 !== 0, fan: 'auto' },
  })
}

const out = process.argv[2] ?? 'workbench.png'
const server = await startPageServer()
const api = await startFakeApi({ allowOrigin: server.origin })
const broker = await startBroker()
const browser = await launchBrowser({ viewport: { width: 1440, height: 900 } })
try {
  const page = await browser.newPage()
  await page.goto(server.pageUrl)
  await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/env-probe-07' })
  let peer = await broker.nextPeer()
  await waitForConnected(page)
  const send = (n) => peer.send(messageFrame(sensorBody(n), { destination: '/topic/env-probe-07', 'message-id': `m-${n}`, 'content-type': 'application/json' }))
  for (let n = 1; n <= 24; n++) send(n)
  await waitForLogLines(page, 24)
  peer.close(1012, 'service restart')
  peer = await broker.nextPeer()
  await waitForConnected(page)
  for (let n = 25; n <= 40; n++) send(n)
  await waitForLogLines(page, 40)
  await page.locator('.settings-header').click()
  await page.locator('.compact-toggle').click()
  await page.locator('.log-entry').nth(36).click()
  await page.locator('.json-line[data-path="sensors[1].temp"]').click()
  for (let n = 41; n <= 52; n++) {
    send(n)
    await page.waitForTimeout(150)
  }
  await page.waitForTimeout(400)
  await page.screenshot({ path: out })
} finally {
  await browser.stop()
  await broker.stop()
  await api.stop()
  await server.stop()
}
