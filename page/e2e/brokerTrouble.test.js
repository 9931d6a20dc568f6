// Brokers that trouble the page, in Chromium: one that is not there, one that sends what no broker
// should (a frame past the limits), one that floods and never answers DISCONNECT, and the arrival
// time of each message as the worker saw it.
import { createServer } from 'node:net'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { messageFrame, startBroker } from './support/broker.js'
import { connectKelmira, pressButton, toastTexts, waitForButton, waitForConnected, waitForLogLines, waitForToast } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, server, api, browser, broker, page

beforeAll(async () => {
  rig = await startChromiumRig()
  ;({ server, api, browser } = rig)
})

afterAll(() => rig?.stop())

beforeEach(async () => {
  page = await browser.newPage()
  await page.goto(server.pageUrl)
  await page.getByText('数据窗口').waitFor()
})

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = undefined
})

const badge = () => page.locator('.connection-badge').textContent()

// A port on 127.0.0.1 where nothing listens (it did a moment ago).
async function freePort() {
  const probe = createServer()
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve))
  const { port } = probe.address()
  await new Promise((resolve) => probe.close(resolve))
  return port
}

describe('a broker address where nothing listens', () => {
  it('says why once, calls it 连接失败, and 断开 stops the attempts at once', async () => {
    const port = await freePort()
    await connectKelmira(page, api, { websocket: `ws://127.0.0.1:${port}/ws`, topic: '/t' })
    await waitForToast(page, 'WebSocket 连接失败：')
    expect((await toastTexts(page)).filter((text) => text.startsWith('WebSocket 连接失败'))).toEqual([
      'WebSocket 连接失败：无法连接到代理服务器（代码 1006）',
    ])
    await expect.poll(badge).toMatch(/^重连中（第 1 次） · 连接失败$/)
    await waitForButton(page, '断开')
    await pressButton(page, '断开')
    await expect.poll(badge).toBe('未连接')
    await waitForButton(page, '连接')

    // Something listens there now: no attempt reaches it.
    const attempts = []
    const listener = createServer((socket) => attempts.push(socket.destroy()))
    await new Promise((resolve) => listener.listen(port, '127.0.0.1', resolve))
    try {
      await page.waitForTimeout(6000)
      expect(attempts).toEqual([])
      expect((await toastTexts(page)).filter((text) => text.startsWith('WebSocket 连接失败'))).toHaveLength(0)
    } finally {
      await new Promise((resolve) => listener.close(resolve))
    }
  })
})

describe('a hostile broker', () => {
  const heapUsed = async () => {
    const session = await page.context().newCDPSession(page)
    await session.send('HeapProfiler.collectGarbage')
    const { usedSize } = await session.send('Runtime.getHeapUsage')
    await session.detach()
    return usedSize
  }

  it.each([
    ['a frame over 16 MB that never ends', (peer) => {
      peer.send('MESSAGE\nsubscription:sub-0\ndestination:/t\n\n')
      const piece = 'x'.repeat(1024 * 1024)
      for (let n = 0; n < 20; n++) peer.send(piece)
    }, '消息过大（超过 16 MB）'],
    ['a message with 10,000 headers', (peer) => {
      const headers = Object.fromEntries(Array.from({ length: 10_000 }, (_, n) => [`h${n}`, 'v'.repeat(100)]))
      peer.send(messageFrame('{}', headers))
    }, '头部过多（超过 256 个）'],
  ])('%s: the connection ends with the reason, and the page holds none of it', async (_, attack, reason) => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/t' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    peer.send(messageFrame('{"before":1}'))
    await waitForLogLines(page, 1)
    const before = await heapUsed()

    attack(peer)
    await waitForToast(page, `STOMP连接失败：${reason}`, 20_000)
    await peer.closed
    await expect.poll(badge).toBe('未连接')
    await waitForButton(page, '连接')
    expect(await page.locator('.log-entry').count()).toBe(1)
    expect(await heapUsed() - before).toBeLessThan(4 * 1024 * 1024)
  })
})

describe('断开 under a flood', () => {
  it('the page shows the link ended while the DISCONNECT still waits for a receipt that never comes; the socket closes after', async () => {
    broker = await startBroker({ answerDisconnect: false })
    await connectKelmira(page, api, { websocket: broker.url, topic: '/t' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    let flooding = true
    const flood = (async () => {
      for (let n = 0; flooding; n++) {
        peer.send(messageFrame(`{"n":${n},"pad":"${'p'.repeat(200)}"}`))
        if (n % 500 === 0) await new Promise((resolve) => setTimeout(resolve, peer.socket.bufferedAmount > 8 * 1024 * 1024 ? 20 : 0))
      }
    })()
    try {
      await waitForLogLines(page, 20)
      await pressButton(page, '断开')
      await waitForButton(page, '连接')
      expect(await badge()).toBe('未连接')
      expect(peer.socket.readyState).toBe(peer.socket.OPEN)
      await expect.poll(() => broker.frames.some((frame) => frame.command === 'DISCONNECT')).toBe(true)
    } finally {
      flooding = false
      await flood
    }
    await peer.closed
    await waitForToast(page, 'STOMP已断开')
    expect(await badge()).toBe('未连接')
  })
})

describe('arrival times', () => {
  it('five messages 30 ms apart carry five times, as the worker received them', async () => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/t' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    // The page is busy for the whole stream: what it shows must still be when each one came.
    await page.evaluate(() => {
      const until = performance.now() + 400
      setTimeout(() => { while (performance.now() < until); }, 0)
    })
    for (let n = 0; n < 5; n++) {
      peer.send(messageFrame(`{"n":${n}}`))
      await new Promise((resolve) => setTimeout(resolve, 30))
    }
    await waitForLogLines(page, 5)
    const stamps = await page.locator('.log-entry').evaluateAll((entries) =>
      entries.map((entry) => Date.parse(entry.textContent.slice(1, 24).replace(' ', 'T'))),
    )
    // Distinct and in order, spread over about the time they took to send (timers here are loose).
    stamps.slice(1).forEach((stamp, n) => expect(stamp).toBeGreaterThan(stamps[n]))
    expect(stamps[4] - stamps[0]).toBeGreaterThanOrEqual(60)
  })
})
