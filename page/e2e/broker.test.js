// The data window in Chromium against a scripted STOMP-over-WebSocket broker: the exact frames on
// the wire for both platforms, what the log shows, and every way a connection ends.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { FALLBACK_ORVESSA_ADDRESS } from '../src/config.js'
import { launchBrowser, routeJson } from './support/browser.js'
import { CONNECTED, messageFrame, startBroker, stompFrame } from './support/broker.js'
import {
  connectKelmira, logLines, pressButton, toastTexts, waitForButton, waitForConnected, waitForLogLines, waitForToast,
} from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

const KELMIRA_CONNECT = { data: 'CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0', isBinary: false }
const subscribe = (destination) => ({ data: `SUBSCRIBE\nid:sub-0\ndestination:${destination}\n\n\0`, isBinary: false })
const DISCONNECT = { data: 'DISCONNECT\nreceipt:close-1\n\n\0', isBinary: false }

let rig, server, api, browser, broker, page, consoleLines

beforeAll(async () => {
  rig = await startChromiumRig()
  ;({ server, api, browser } = rig)
})

afterAll(() => rig?.stop())

async function openPage(context = browser) {
  page = await context.newPage()
  consoleLines = []
  page.on('console', (message) => consoleLines.push(message.text()))
  await page.goto(server.pageUrl)
  await page.getByText('数据窗口').waitFor()
}

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = undefined
})

describe('connecting through Kelmira', () => {
  beforeEach(() => openPage())

  it('sends exactly the frames of a connect, logs messages, and ends on the receipt', async () => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/device-1' })
    const peer = await broker.nextPeer()
    expect(peer.protocols).toEqual(['v10.stomp', 'v11.stomp', 'v12.stomp'])
    expect(await peer.nextMessage()).toEqual(KELMIRA_CONNECT)
    expect(await peer.nextMessage()).toEqual(subscribe('/topic/device-1'))
    await waitForConnected(page)
    expect(await toastTexts(page)).toContain('STOMP已连接')
    // The session runs in the page's one worker, loaded from the built assets.
    expect(page.workers().map((worker) => new URL(worker.url()).pathname)).toEqual([
      expect.stringMatching(/\/assets\/connectionWorker\.[0-9a-f]{8}\.js$/),
    ])

    const split = messageFrame('{"n":2}')
    peer.send(messageFrame('{"n":1,"ok":true}'))
    peer.send(split.slice(0, 9))
    peer.send(split.slice(9) + messageFrame('<img src=x onerror="window.hacked=1">') + messageFrame('other', { subscription: 'sub-1' }))
    peer.send(Buffer.from(messageFrame('{"bytes":"ü"}')))
    peer.send(messageFrame('{\n  "pretty": null\n}'))
    await waitForLogLines(page, 6)
    expect(await logLines(page)).toEqual([
      'T {"n":1,"ok":true}',
      'T {"n":2}',
      'T <img src=x onerror="window.hacked=1">',
      'T {"bytes":"ü"}',
      'T {',
      '  "pretty": null',
      '}',
    ])
    expect(await page.locator('.log-container img').count()).toBe(0)
    expect(await page.evaluate(() => window.hacked)).toBeUndefined()
    expect(await page.locator('.log-container .hljs-keyword').allTextContents()).toEqual(['true', 'null'])

    await pressButton(page, '断开')
    expect(await peer.nextMessage()).toEqual(DISCONNECT)
    await waitForButton(page, '连接')
    await waitForToast(page, 'STOMP已断开')
    expect(await peer.closed).toBeGreaterThan(0)
    expect(await logLines(page)).toHaveLength(7)
  })

  it.each([
    ['1.2 escapes a colon in the destination', '1.2', '/topic/a\\cb'],
    ['1.1 sends it as it is', '1.1', '/topic/a:b'],
  ])('%s', async (_, version, destination) => {
    broker = await startBroker({ connected: stompFrame('CONNECTED', { version }) })
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/a:b' })
    const peer = await broker.nextPeer()
    await peer.nextMessage()
    expect(await peer.nextMessage()).toEqual(subscribe(destination))
  })

  it('an ERROR frame before CONNECTED closes the socket and reports the broker\'s message', async () => {
    broker = await startBroker({ answerConnect: false })
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const peer = await broker.nextPeer()
    await peer.nextMessage()
    peer.send(stompFrame('ERROR', { message: 'Bad CONNECT' }, 'Access refused for user'))
    await waitForToast(page, 'STOMP连接失败：Bad CONNECT')
    expect(await peer.closed).toBeGreaterThan(0)
    expect(consoleLines).toEqual(expect.arrayContaining(['Broker reported error: Bad CONNECT', 'Additional details: Access refused for user']))
    expect(peer.received).toHaveLength(1)
    expect(await page.locator('.settings-form button', { hasText: '连接' }).count()).toBe(1)
  })

  it('an ERROR frame after CONNECTED from a broker that closes without a receipt ends the connection', async () => {
    broker = await startBroker({ answerDisconnect: false })
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const peer = await broker.nextPeer()
    await peer.nextMessage()
    await peer.nextMessage()
    await waitForConnected(page)
    peer.send(stompFrame('ERROR', { message: 'subscription refused' }))
    expect(await peer.nextMessage()).toEqual(DISCONNECT)
    peer.close(1000, 'STOMP died')
    await waitForButton(page, '连接')
    const toasts = await toastTexts(page)
    expect(toasts).toContain('STOMP连接失败：subscription refused')
    expect(toasts).toContain('STOMP已断开')
  })

  it('a failed parameter test keeps the log and opens no socket; a passing one clears it', async () => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const peer = await broker.nextPeer()
    await waitForConnected(page) // subscribed: a message sent earlier would have no subscription yet
    peer.send(messageFrame('kept'))
    await waitForLogLines(page, 1)
    await pressButton(page, '断开')
    await waitForButton(page, '连接')

    api.respond({ status: 200, json: { code: 500, message: 'device offline' } })
    await pressButton(page, '连接')
    await waitForToast(page, '服务器返回错误：device offline')
    expect(await logLines(page)).toEqual(['T kept'])
    expect(broker.peers).toHaveLength(1)

    api.respond({ status: 200, json: { code: 200, data: { websocket: broker.url, topic: '/topic/t' } } })
    await pressButton(page, '连接')
    await broker.nextPeer()
    await waitForConnected(page)
    await expect.poll(() => logLines(page)).toEqual([]) // cleared at the log's next frame
  })

  it('keeps the newest 200 entries, and the scroll lock freezes the view until the next message after it', async () => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    peer.send(Array.from({ length: 201 }, (_, n) => messageFrame(`{"n":${n}}`)).join(''))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":200}'))
    // A burst shows its newest entries at once and the older ones when the stream pauses.
    await waitForLogLines(page, 200)
    const lines = await logLines(page)
    expect(lines).toHaveLength(200)
    expect(lines[0]).toBe('T {"n":1}')

    const scroll = () => page.locator('.log-container').evaluate((e) => ({ top: e.scrollTop, bottom: e.scrollHeight - e.clientHeight }))
    await page.waitForFunction(() => {
      const e = document.querySelector('.log-container')
      return e.scrollHeight > e.clientHeight && Math.abs(e.scrollTop - (e.scrollHeight - e.clientHeight)) <= 1
    })
    const lock = page.locator('.log-button').nth(1)
    await lock.click()
    expect(await lock.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(255, 165, 0)')
    await page.locator('.log-container').evaluate((e) => { e.scrollTop = 100 })
    // While it stands still the view is frozen: what is on screen stays, what came is counted.
    peer.send(messageFrame('{"n":201}'))
    await page.locator('.counter-line', { hasText: '暂停显示：1 条新消息' }).waitFor({ timeout: 10_000 })
    expect((await scroll()).top).toBe(100)
    expect((await logLines(page))[0]).toBe('T {"n":1}')
    expect(await page.locator('.log-container').textContent()).not.toContain('{"n":201}')
    await lock.click()
    expect((await scroll()).top).toBe(100)
    expect((await logLines(page))[0]).toBe('T {"n":1}')
    peer.send(messageFrame('{"n":202}'))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":202}'))
    expect((await logLines(page))[0]).toBe('T {"n":3}')
    expect(await logLines(page)).toHaveLength(200)
    const after = await scroll()
    expect(Math.abs(after.top - after.bottom)).toBeLessThanOrEqual(1)

    await page.locator('.log-button').nth(0).click()
    await page.waitForFunction(() => document.querySelector('.log-container').textContent === '')
    peer.send(messageFrame('{"n":203}'))
    await waitForLogLines(page, 1)
    expect(await logLines(page)).toEqual(['T {"n":203}'])
  })
})

describe('connecting through Orvessa', () => {
  beforeEach(() => openPage())

  it('sends login and client-id ahead of the protocol headers', async () => {
    broker = await startBroker()
    await routeJson(page, `${FALLBACK_ORVESSA_ADDRESS}/**`, () => ({
      status: 200,
      json: { code: 200, data: { websocket: broker.url, topic: '/topic/o', token: 'stomp-token', clientid: 'client-7' } },
    }), { allowOrigin: server.origin })
    const field = (label) => page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input')
    await field('App ID').fill('app')
    await field('App Secret').fill('secret')
    await field('设备UUID').fill('device-1')
    await pressButton(page, '连接')
    const peer = await broker.nextPeer()
    expect(await peer.nextMessage()).toEqual({
      data: 'CONNECT\nlogin:stomp-token\nclient-id:client-7\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0',
      isBinary: false,
    })
    expect(await peer.nextMessage()).toEqual(subscribe('/topic/o'))
  })
})

// Heart-beats and reconnection on the page's fake clock: no real waiting. The clock does not reach
// a worker, so these pages have none and run the same client in their own thread.
describe('on a fake clock', () => {
  let clockBrowser
  beforeAll(async () => {
    clockBrowser = await launchBrowser()
    await clockBrowser.context.addInitScript(() => {
      delete window.Worker
    })
  })
  afterAll(async () => {
    await clockBrowser?.stop()
  })
  beforeEach(async () => {
    await clockBrowser.context.clock.install()
    await openPage(clockBrowser)
  })

  it('reconnects 5000 ms after a drop and keeps the log', async () => {
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const first = await broker.nextPeer()
    await first.nextMessage()
    await first.nextMessage()
    await waitForConnected(page)
    first.send(messageFrame('before'))
    await waitForLogLines(page, 1)
    await page.clock.pauseAt(Date.now() + 60_000)
    first.drop()
    await first.closed
    await page.waitForFunction(() => true)
    await page.clock.runFor(4900)
    expect(broker.peers).toHaveLength(1)
    await page.clock.runFor(200)
    const second = await broker.nextPeer()
    expect(await second.nextMessage()).toEqual(KELMIRA_CONNECT)
    expect(await second.nextMessage()).toEqual(subscribe('/topic/t'))
    second.send(messageFrame('after'))
    await page.clock.runFor(100)
    expect(await logLines(page)).toEqual(['T before', 'T after'])
    expect(await page.locator('.settings-form button', { hasText: '断开' }).count()).toBe(1)
    expect((await toastTexts(page)).filter((text) => text === 'STOMP已连接').length).toBeGreaterThanOrEqual(1)
  })

  it('sends heart-beats as text line feeds and closes a silent connection', async () => {
    broker = await startBroker({ connected: stompFrame('CONNECTED', { version: '1.2', 'heart-beat': '5000,20000' }) })
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/t' })
    const peer = await broker.nextPeer()
    await peer.nextMessage()
    await peer.nextMessage()
    await page.clock.pauseAt(Date.now() + 1000)
    await page.clock.runFor(20_000)
    expect(await peer.nextMessage()).toEqual({ data: '\n', isBinary: false })
    expect(broker.peers).toHaveLength(1)
    await page.clock.runFor(10_000)
    expect(await peer.closed).toBeGreaterThan(0)
  })
})
