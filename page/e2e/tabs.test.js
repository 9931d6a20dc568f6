// Device tabs in Chromium against two scripted brokers: each tab's log shows its own broker's
// messages, both stay connected while switching, closing a connected tab disconnects its broker
// only; one chart plots a path of each tab; "与上一条比较" shows what changed.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { messageFrame, parseFrames, startBroker } from './support/broker.js'
import { logLines, waitForConnected } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, api, page, brokers

beforeAll(async () => {
  rig = await startChromiumRig()
  api = rig.api
})
afterAll(() => rig?.stop())

beforeEach(async () => {
  brokers = [await startBroker(), await startBroker()]
  page = await rig.browser.newPage()
  await page.goto(rig.server.pageUrl)
  await page.getByText('数据窗口').waitFor()
})
afterEach(async () => {
  await page?.close()
  for (const broker of brokers ?? []) await broker.stop()
})

// The tab on screen, and the head of the tab with this label in the bar.
const shown = () => page.locator('.device-tab:visible')
const head = (label) => page.locator('.tab-head', { hasText: label })

async function fill(label, value) {
  await shown().locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input').fill(value)
}

// Connects the tab on screen through Kelmira to the broker, as device `uuid`.
async function connect(broker, uuid) {
  api.respond({ status: 200, json: { code: 200, message: 'ok', data: { websocket: broker.url, topic: `/topic/${uuid}` } } })
  await shown().locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
  await fill('目标地址', api.url)
  await fill('用户令牌', 'user-token')
  await fill('设备UUID', uuid)
  await shown().locator('.settings-form button', { hasText: '连接' }).click()
  const peer = await broker.nextPeer()
  await waitForConnected(shown())
  return peer
}

// Waits until the log on screen holds `count` lines.
const waitForLines = (count) => expect.poll(async () => (await logLines(shown())).length).toBeGreaterThanOrEqual(count)

const commands = (peer) => peer.received.flatMap((message) => parseFrames(message.data)).map((frame) => frame.command)

describe('two device tabs', () => {
  it('keep their brokers apart, stay connected while switching, and close one broker only', async () => {
    const first = await connect(brokers[0], 'aaaa1111-first')
    await page.getByRole('button', { name: '添加设备' }).click()
    expect(await head('新设备').getAttribute('aria-selected')).toBe('true')
    const second = await connect(brokers[1], 'bbbb2222-second')

    first.send(messageFrame('{"from":"first"}'))
    second.send(messageFrame('{"from":"second"}'))
    await waitForLines(1)
    expect(await logLines(shown())).toEqual(['T {"from":"second"}'])
    await expect.poll(() => head('aaaa1111').locator('.tab-unread').textContent()).toBe('1')

    await head('aaaa1111').click()
    await waitForLines(1)
    expect(await logLines(shown())).toEqual(['T {"from":"first"}'])
    expect(await head('aaaa1111').locator('.tab-unread').count()).toBe(0)
    expect(await page.locator('.tab-dot.is-connected').count()).toBe(2)

    await head('bbbb2222').locator('.tab-close').click()
    await page.locator('.el-message-box', { hasText: '关闭设备页将断开连接' }).locator('button', { hasText: '关闭' }).click()
    await expect.poll(() => commands(second)).toContain('DISCONNECT')
    await expect.poll(() => page.locator('.tab-head').count()).toBe(1)
    expect(commands(first)).not.toContain('DISCONNECT')
    expect(await page.locator('.tab-dot.is-connected').count()).toBe(1)
  })

  it('plot a path of each tab on one chart, named after their tabs', async () => {
    const first = await connect(brokers[0], 'aaaa1111-first')
    first.send(messageFrame('{"t":21.5}'))
    await waitForLines(1)
    await shown().locator('.log-entry').last().click()
    await shown().locator('.message-inspector .json-line[data-path="t"] .plot-toggle').click()

    await page.getByRole('button', { name: '添加设备' }).click()
    const second = await connect(brokers[1], 'bbbb2222-second')
    second.send(messageFrame('{"t":30}'))
    await waitForLines(1)
    await shown().locator('.log-entry').last().click()
    await shown().locator('.message-inspector .json-line[data-path="t"] .plot-toggle').click()

    const names = () => page.locator('.chart-legend-row:visible .chart-path').allTextContents()
    await expect.poll(names).toEqual(['aaaa1111 · t', 'bbbb2222 · t'])
  })
})

describe('与上一条比较', () => {
  it('shows the paths added, removed and changed since the previous message of the destination', async () => {
    const peer = await connect(brokers[0], 'aaaa1111-first')
    peer.send(messageFrame('{"t":21.5,"gone":1,"same":true}'))
    peer.send(messageFrame('other', { destination: '/topic/elsewhere' }))
    peer.send(messageFrame('{"t":22,"same":true,"new":"x"}'))
    await waitForLines(3)
    await shown().locator('.log-entry').last().click()
    await shown().locator('.compare-button').click()
    const rows = () => shown().locator('.message-diff .diff-row').evaluateAll((nodes) =>
      nodes.map((node) => [node.className.replace('diff-row ', ''), node.dataset.path, node.querySelector('.diff-value').textContent]))
    await expect.poll(rows).toEqual([
      ['is-removed', 'gone', '1'],
      ['is-added', 'new', '"x"'],
      ['is-changed', 't', '21.5 → 22'],
    ])
    expect(await shown().locator('.diff-fold').textContent()).toContain('1')
  })
})
