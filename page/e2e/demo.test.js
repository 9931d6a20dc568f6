// The page in Chromium against the demo device (tessivane-demo, path in TESSIVANE_DEMO, set by the
// demo's CTest entry): typing what the device prints on start, through the Kelmira flow, shows its
// telemetry in the data window; a wrong credential shows the device's refusal.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { launchBrowser } from './support/browser.js'
import { logLines, pressButton, waitForButton, waitForLogLines, waitForToast } from './support/brokerPage.js'
import { startPageServer } from './support/pageServer.js'
import { startGroup, stopGroup } from './support/processes.js'

const demoExecutable = process.env.TESSIVANE_DEMO

// Starts the device and reads what it tells the user to type.
async function startDemoDevice(args) {
  const child = startGroup(demoExecutable, args)
  try {
    const banner = await readUntil(child, /then press/, 10_000)
    const value = (label) => banner.match(new RegExp(`^\\s*${label}\\s+(\\S+)$`, 'm'))?.[1]
    const typed = { address: value('目标地址'), token: value('用户令牌'), uuid: value('设备UUID') }
    if (!typed.address || !typed.token || !typed.uuid) throw new Error(`unexpected banner:\n${banner}`)
    return { child, typed, stop: () => stopGroup(child) }
  } catch (error) {
    await stopGroup(child)
    throw error
  }
}

function readUntil(child, pattern, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = ''
    let stderr = ''
    const timer = setTimeout(() => reject(new Error(`tessivane-demo printed no banner: ${text}${stderr}`)), timeoutMs)
    child.stdout.setEncoding('utf8')
    child.stderr.setEncoding('utf8')
    child.stderr.on('data', (chunk) => (stderr += chunk))
    child.stdout.on('data', (chunk) => {
      text += chunk
      if (pattern.test(text)) {
        clearTimeout(timer)
        resolve(text)
      }
    })
    child.once('exit', (code) => reject(new Error(`tessivane-demo ended (${code}): ${stderr}`)))
  })
}

async function fill(page, label, value) {
  await page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input').fill(value)
}

async function typeKelmira(page, { address, token, uuid }) {
  await page.locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
  await fill(page, '目标地址', address)
  await fill(page, '用户令牌', token)
  await fill(page, '设备UUID', uuid)
}

// Registered by demo/CMakeLists.txt, which passes the device; elsewhere there is nothing to run.
describe.skipIf(!demoExecutable)('the demo device through the Kelmira flow', () => {
  let server, demo, browser, page

  beforeAll(async () => {
    server = await startPageServer()
    demo = await startDemoDevice(['-rate=5', '-token=e2e-token', '-uuid=e2e-device'])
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
    await waitForButton(page, '断开')
    await waitForLogLines(page, 4)

    const readings = (await logLines(page)).map((line) => {
      expect(line.startsWith('T {')).toBe(true)
      return JSON.parse(line.slice(2))
    })
    readings.forEach((reading, index) => {
      expect(reading).toMatchObject({
        uuid: 'e2e-device',
        counter: index + 1,
        temperature: { value: expect.any(Number), unit: '°C' },
        humidity: { value: expect.any(Number) },
        battery: { level: expect.any(Number), charging: expect.any(Boolean) },
        position: { latitude: expect.any(Number), longitude: expect.any(Number) },
        status: { online: true, alarm: expect.any(Boolean) },
      })
    })
    expect(await page.locator('.log-container .hljs-attr').first().textContent()).toBe('"uuid"')

    await pressButton(page, '断开')
    await waitForToast(page, 'STOMP已断开')
    await waitForButton(page, '连接')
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
