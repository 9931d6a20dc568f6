// The page in Chromium against the demo device (tessivane-demo, path in TESSIVANE_DEMO, set by the
// demo's CTest entry): typing what the device prints on start, through the Kelmira flow, shows its
// telemetry in the data window; so does the Orvessa flow with its login; a wrong credential shows
// the device's refusal.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { FALLBACK_ORVESSA_ADDRESS } from '../src/config.js'
import { launchBrowser } from './support/browser.js'
import { logLines, pressButton, waitForButton, waitForConnected, waitForLogLines, waitForToast } from './support/brokerPage.js'
import { startDemoDevice } from './support/demoDevice.js'
import { startPageServer } from './support/pageServer.js'

const demoExecutable = process.env.TESSIVANE_DEMO

async function fill(page, label, value) {
  await page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input').fill(value)
}

async function typeKelmira(page, { address, token, uuid }) {
  await page.locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
  await fill(page, '目标地址', address)
  await fill(page, '用户令牌', token)
  await fill(page, '设备UUID', uuid)
}

// The Orvessa address is fixed in the page build; its lookups are passed on to the demo device.
async function routeOrvessaToDevice(page, deviceAddress, pageOrigin) {
  await page.route(`${FALLBACK_ORVESSA_ADDRESS}/**`, async (route) => {
    const asked = new URL(route.request().url())
    const answer = await fetch(deviceAddress + asked.pathname + asked.search, { headers: { Origin: pageOrigin } })
    await route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: await answer.text() })
  })
}

// The readings in the log, oldest first, checked to come from the device in order.
async function expectTelemetry(page, uuid, count) {
  await waitForLogLines(page, count)
  const readings = (await logLines(page)).map((line) => {
    expect(line.startsWith('T {')).toBe(true)
    return JSON.parse(line.slice(2))
  })
  readings.forEach((reading, index) => {
    expect(reading).toMatchObject({
      uuid,
      counter: index + 1,
      temperature: { value: expect.any(Number), unit: '°C' },
      humidity: { value: expect.any(Number) },
      battery: { level: expect.any(Number), charging: expect.any(Boolean) },
      position: { latitude: expect.any(Number), longitude: expect.any(Number) },
      status: { online: true, alarm: expect.any(Boolean) },
    })
  })
}

// Registered by demo/CMakeLists.txt, which passes the device; elsewhere there is nothing to run.
describe.skipIf(!demoExecutable)('the page against the demo device', () => {
  let server, demo, browser, page

  beforeAll(async () => {
    server = await startPageServer()
    demo = await startDemoDevice([
      '-rate=5', '-token=e2e-token', '-uuid=e2e-device', '-app-id=e2e-app', '-app-secret=e2e-secret',
    ])
    browser = await launchBrowser()
  })

  afterAll(async () => {
    await browser?.stop()
    await demo?.stop()
    await server?.stop()
  })

  beforeEach(async () => {
    page = await browser.newPage()
    await page.goto(server.pageUrl)
    await page.getByText('数据窗口').waitFor()
  })

  afterEach(async () => {
    await page?.close()
  })

  it('shows telemetry arriving after typing what the device printed', async () => {
    expect(demo.typed).toEqual({ address: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+$/), token: 'e2e-token', uuid: 'e2e-device' })
    await typeKelmira(page, demo.typed)
    await pressButton(page, '连接')
    await waitForToast(page, 'STOMP已连接')
    await waitForConnected(page)
    await expectTelemetry(page, 'e2e-device', 4)
    expect(await page.locator('.log-container .hljs-attr').first().textContent()).toBe('"uuid"')

    await pressButton(page, '断开')
    await waitForToast(page, 'STOMP已断开')
    await waitForButton(page, '连接')
  })

  it('shows telemetry through the Orvessa flow, logging in with the token the lookup handed out', async () => {
    await routeOrvessaToDevice(page, demo.typed.address, server.origin)
    await fill(page, 'App ID', 'e2e-app')
    await fill(page, 'App Secret', 'e2e-secret')
    await fill(page, '设备UUID', demo.typed.uuid)
    await pressButton(page, '连接')
    await waitForToast(page, 'STOMP已连接')
    await expectTelemetry(page, 'e2e-device', 2)
    await pressButton(page, '断开')
    await waitForToast(page, 'STOMP已断开')
  })

  it('obeys commands sent from the send panel: ping, interval_ms and a bad one', async () => {
    await typeKelmira(page, demo.typed)
    await pressButton(page, '连接')
    await waitForConnected(page)
    await page.locator('.send-toggle').click()
    const panel = page.locator('.send-panel')
    await panel.locator('.send-destination input').fill('/app/e2e-device/commands')
    const command = async (body) => {
      await panel.locator('.json-editor-area').fill(body)
      await panel.locator('.send-button').click()
    }
    const answers = async () =>
      (await logLines(page)).filter((line) => /^T \{"(pong|ack)"/.test(line)).map((line) => JSON.parse(line.slice(2)))

    await command('{"ping":42}')
    await expect.poll(answers).toEqual([{ pong: 42 }, { ack: { ping: 42 }, ok: true, error: null }])
    await expect.poll(() => logLines(page)).toContain('T 已发送 → {"ping":42} 已确认')

    await command('{"interval_ms":9}')
    await expect.poll(answers).toHaveLength(3)
    expect((await answers())[2]).toMatchObject({ ack: { interval_ms: 9 }, ok: false, error: expect.stringContaining('from 100 to 60000') })

    // From five readings a second to ten: the counter's rate over its last five seconds follows.
    await command('{"interval_ms":100}')
    const rate = async () => parseFloat((await page.locator('.counter-line .counter').nth(1).textContent()) ?? '0')
    await expect.poll(rate, { timeout: 15_000, interval: 500 }).toBeGreaterThanOrEqual(9)
    await pressButton(page, '断开')
    await waitForToast(page, 'STOMP已断开')
  })

  it.each([
    ['a wrong token', { token: 'not-the-token' }, '服务器返回错误：用户令牌无效'],
    ['an unknown device', { uuid: 'other-device' }, '服务器返回错误：设备不存在'],
  ])('shows the device refusing %s', async (_, change, toast) => {
    await typeKelmira(page, { ...demo.typed, ...change })
    await pressButton(page, '连接')
    await waitForToast(page, toast)
    expect(await logLines(page)).toEqual([])
    expect(await page.locator('.settings-form button', { hasText: '连接' }).count()).toBe(1)
  })
})
