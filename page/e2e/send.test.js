// Sending from the data window, in Chromium against the scripted broker: the send panel writes one
// SEND frame, refuses JSON that does not parse, and marks the sent entry by the broker's receipt.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { startBroker, stompFrame } from './support/broker.js'
import { connectKelmira, logLines, waitForConnected } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, server, api, browser, broker, page, peer

beforeAll(async () => {
  rig = await startChromiumRig()
  ;({ server, api, browser } = rig)
})

afterAll(() => rig?.stop())

beforeEach(async () => {
  broker = await startBroker()
  page = await browser.newPage()
  await page.goto(server.pageUrl)
  expect(await page.locator('.send-toggle').isDisabled()).toBe(true)
  await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/device-1' })
  peer = await broker.nextPeer()
  await waitForConnected(page)
  await page.locator('.send-toggle').click()
})

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = peer = undefined
})

const panel = () => page.locator('.send-panel')
const sends = () => broker.frames.filter((frame) => frame.command === 'SEND')

async function compose({ destination = '/app/device-1/commands', headers = [], body }) {
  await panel().locator('.send-destination input').fill(destination)
  for (const [name, value] of headers) {
    await panel().locator('.send-add-header').click()
    await panel().locator('.send-header-name input').last().fill(name)
    await panel().locator('.send-header-value input').last().fill(value)
  }
  await panel().locator('.json-editor-area').fill(body)
}

describe('the send panel', () => {
  it('sends one SEND frame with Control+Enter; the receipt marks it 已确认', async () => {
    // A plain browser keeps no saved commands.
    expect(await panel().locator('.command-menus').count()).toBe(0)
    await compose({ headers: [['x-at', '10:00']], body: '{"温度":21}' })
    await panel().locator('.json-editor-area').press('Control+Enter')
    await expect.poll(() => sends().length).toBe(1)
    const [sent] = sends()
    // The broker's parser leaves 1.2 escapes as they came.
    expect(sent.headers).toEqual({
      destination: '/app/device-1/commands',
      'content-type': 'application/json',
      'x-at': '10\\c00',
      receipt: 'send-1',
      'content-length': '13',
    })
    expect(sent.body).toBe('{"温度":21}')
    await expect.poll(() => logLines(page)).toEqual(['T 已发送 → {"温度":21}'])
    // The counter line is redrawn on its own pace, after the entry shows.
    await expect.poll(() => page.locator('.counter-line').textContent()).toContain('已发送 1 条')

    peer.send(stompFrame('RECEIPT', { 'receipt-id': 'send-1' }))
    await expect.poll(() => logLines(page)).toEqual(['T 已发送 → {"温度":21} 已确认'])
    await page.waitForTimeout(300)
    expect(sends()).toHaveLength(1)
  })

  it('sends nothing for JSON that does not parse and says why under the editor', async () => {
    await compose({ body: '{"ping":' })
    await panel().locator('.send-button').click()
    await expect.poll(() => panel().locator('.send-problem').textContent()).toMatch(/^JSON 格式错误：\S/)
    await compose({ headers: [['bad:name', '1']], body: '{}' })
    await panel().locator('.send-button').click()
    await expect.poll(() => panel().locator('.send-problem').textContent()).toBe('头部无效：bad:name')
    await page.waitForTimeout(300)
    expect(sends()).toEqual([])
    expect(await logLines(page)).toEqual([])
  })

  it('marks a message the broker never confirms 未确认 after 10 s', async () => {
    await compose({ body: 'reboot', headers: [] })
    await panel().locator('.send-content-type .el-radio-button', { hasText: 'text/plain' }).click()
    await panel().locator('.send-button').click()
    await expect.poll(() => sends().map((frame) => [frame.headers['content-type'], frame.body])).toEqual([['text/plain', 'reboot']])
    // The log draws at its next frame, which may come after the broker has the frame.
    await expect.poll(() => logLines(page)).toEqual(['T 已发送 → reboot'])
    await expect.poll(() => logLines(page), { timeout: 12_000, interval: 500 }).toEqual(['T 已发送 → reboot 未确认'])
  })
})
