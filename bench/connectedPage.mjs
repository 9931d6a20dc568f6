// For the page benches: a fresh page of the page server, connected through a scripted broker of
// its own. withConnectedPage({ browser, server, api }, use, { initScripts }) adds the init scripts
// (observers that must run from the page's start), connects, and resolves to use(page, peer),
// closing the page and the broker afterwards. A peer page from before the connection badge says it
// is connected with its toast alone.
import { startBroker } from '../page/e2e/support/broker.js'
import { connectKelmira } from '../page/e2e/support/brokerPage.js'

export async function withConnectedPage({ browser, server, api }, use, { initScripts = [] } = {}) {
  const broker = await startBroker()
  const page = await browser.newPage()
  try {
    for (const script of initScripts) await page.addInitScript(script)
    await page.goto(server.pageUrl)
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/bench' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    return await use(page, peer)
  } finally {
    await page.close()
    await broker.stop()
  }
}

function waitForConnected(page, timeout = 10_000) {
  const badge = page.locator('.connection-badge', { hasText: '已连接' })
  const toast = page.locator('.el-message', { hasText: 'STOMP已连接' })
  return badge.or(toast).first().waitFor({ timeout })
}
