// A remembered device's saved commands and last sends in the send panel, in Chromium against the
// scripted broker, with a relay standing in for the desktop program that keeps them.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { startBroker } from './support/broker.js'
import { connectKelmira, waitForConnected } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'
import { installDesktopRelay } from './support/desktopRelay.js'

const DESTINATION = '/app/device-1/commands'
const EARLIER = { destination: DESTINATION, headers: [], contentType: 'application/json', body: '{"ping":0}', sentAt: 1 }

let rig, broker, page

beforeAll(async () => {
  rig = await startChromiumRig()
})

afterAll(() => rig?.stop())

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = undefined
})

// A page in the "desktop window", connected to device-1 with the send panel open.
async function openConnected(relayOptions) {
  broker = await startBroker()
  page = await rig.browser.newPage()
  await installDesktopRelay(page, relayOptions)
  await page.goto(rig.server.pageUrl)
  await connectKelmira(page, rig.api, { websocket: broker.url, topic: '/topic/device-1' })
  await broker.nextPeer()
  await waitForConnected(page)
  await page.locator('.send-toggle').click()
}

const panel = () => page.locator('.send-panel')
const editor = () => panel().locator('.json-editor-area')
const sentBodies = () => broker.frames.filter((frame) => frame.command === 'SEND').map((frame) => frame.body)
const requests = (kind) => page.evaluate((wanted) => window.deviceRequests.filter((r) => r.kind === wanted), kind)

async function answerPrompt(title, name) {
  const dialog = page.locator('.el-message-box')
  await dialog.waitFor()
  expect(await dialog.locator('.el-message-box__title').textContent()).toBe(title)
  await dialog.locator('input').fill(name)
  await dialog.getByRole('button', { name: '确定' }).click()
  await dialog.waitFor({ state: 'hidden' })
}

async function openMenu(trigger, popper) {
  await panel().locator(trigger).click()
  await page.locator(`.${popper}`).waitFor()
  return page.locator(`.${popper} .el-dropdown-menu__item`)
}

describe('saved commands in the desktop window', () => {
  it('saves the draft, sends a command with one click, loads a recent send, renames and deletes', async () => {
    await openConnected({ recent: [EARLIER] })
    // The destination comes back from the device's last send.
    await expect.poll(() => panel().locator('.send-destination input').inputValue()).toBe(DESTINATION)

    await editor().fill('{"ping":1}')
    await panel().locator('.send-add-header').click()
    await panel().locator('.send-header-name input').fill('x-mode')
    await panel().locator('.send-header-value input').fill('eco')
    await panel().locator('.save-command').click()
    await answerPrompt('保存为命令', 'ping')
    const headers = [{ name: 'x-mode', value: 'eco' }]
    await expect.poll(() => requests('devices.save-command')).toEqual([{
      kind: 'devices.save-command',
      device: { platform: 'kelmira', address: rig.api.url, uuid: 'device-1' },
      command: { name: 'ping', destination: DESTINATION, headers, contentType: 'application/json', body: '{"ping":1}' },
    }])

    await editor().fill('{"other":true}')
    await panel().locator('.send-header-remove').click()
    const commands = await openMenu('.command-menu', 'command-options')
    await commands.filter({ hasText: 'ping' }).locator('.command-name').click()
    await expect.poll(sentBodies).toEqual(['{"ping":1}'])
    expect(broker.frames.find((frame) => frame.command === 'SEND').headers['x-mode']).toBe('eco')
    expect(await editor().inputValue()).toBe('{"ping":1}')
    await expect.poll(async () => (await requests('devices.record-sent')).map((r) => r.message.body)).toEqual(['{"ping":1}'])

    const recent = await openMenu('.recent-menu', 'recent-options')
    await expect.poll(() => recent.allTextContents()).toEqual([
      expect.stringContaining('{"ping":1}'),
      expect.stringContaining('{"ping":0}'),
    ])
    await recent.nth(1).click()
    expect(await editor().inputValue()).toBe('{"ping":0}')
    await page.waitForTimeout(300)
    expect(sentBodies()).toHaveLength(1) // loading is not sending

    await (await openMenu('.command-menu', 'command-options')).locator('.rename-command').click()
    await answerPrompt('重命名', '心跳')
    await expect.poll(() => requests('devices.rename-command')).toMatchObject([{ name: 'ping', newName: '心跳' }])
    const renamed = await openMenu('.command-menu', 'command-options')
    await expect.poll(() => renamed.locator('.command-name').allTextContents()).toEqual(['心跳'])
    await renamed.locator('.delete-command').click()
    await expect.poll(() => requests('devices.delete-command')).toMatchObject([{ name: '心跳' }])
    await expect.poll(() => panel().locator('.command-menu').isDisabled()).toBe(true)
  })

  it('refuses to save a draft that could not be sent, saying why under the editor', async () => {
    await openConnected()
    await panel().locator('.send-destination input').fill(DESTINATION)
    await editor().fill('{"ping":')
    await panel().locator('.save-command').click()
    await expect.poll(() => panel().locator('.send-problem').textContent()).toMatch(/^JSON 格式错误：\S/)
    expect(await page.locator('.el-message-box').count()).toBe(0)
    expect(await requests('devices.save-command')).toEqual([])
  })

  it('offers none of it for a device the program could not remember', async () => {
    await openConnected({ saveFails: true })
    await panel().waitFor()
    await page.waitForTimeout(500) // the device list has answered
    expect(await panel().locator('.command-menus').count()).toBe(0)
    await panel().locator('.send-destination input').fill(DESTINATION)
    await editor().fill('{"ping":1}')
    await panel().locator('.send-button').click()
    await expect.poll(sentBodies).toEqual(['{"ping":1}'])
    expect(await requests('devices.record-sent')).toEqual([])
  })
})
