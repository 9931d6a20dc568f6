// The send panel in use against the demo device, as the desktop window shows it (a relay stands in
// for the program, so the device is remembered and its saved commands are at hand): connected
// through the Kelmira flow, a ping sent and answered. Used for the README's screenshot:
//   TESSIVANE_PAGE_SERVER=build/web/tessivane-page-server TESSIVANE_DEMO=build/demo/tessivane-demo \
//     node page/e2e/support/sendScene.mjs docs/screenshots/send-panel.png
import { launchBrowser } from './browser.js'
import { pressButton, waitForConnected } from './brokerPage.js'
import { startDemoDevice } from './demoDevice.js'
import { installDesktopRelay } from './desktopRelay.js'
import { startPageServer } from './pageServer.js'

const out = process.argv[2] ?? 'send-panel.png'
const server = await startPageServer()
const demo = await startDemoDevice(['-rate=1'])
const browser = await launchBrowser({ viewport: { width: 1440, height: 900 } })
const fill = (page, label, value) => page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input').fill(value)
try {
  const page = await browser.newPage()
  await installDesktopRelay(page)
  await page.goto(server.pageUrl)
  await page.locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
  await fill(page, '目标地址', demo.typed.address)
  await fill(page, '用户令牌', demo.typed.token)
  await fill(page, '设备UUID', demo.typed.uuid)
  await pressButton(page, '连接')
  await waitForConnected(page)
  await page.locator('.settings-header').click()
  await page.mouse.move(0, 600) // off the toasts, whose time stops under the pointer
  await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 10_000 })
  await page.waitForTimeout(2000)
  await page.locator('.send-toggle').click()
  const panel = page.locator('.send-panel')
  await panel.locator('.send-destination input').fill(`/app/${demo.typed.uuid}/commands`)
  await panel.locator('.json-editor-area').fill('{\n  "ping": 42\n}')
  await panel.locator('.save-command').click()
  await page.locator('.el-message-box input').fill('ping')
  await page.locator('.el-message-box').getByRole('button', { name: '确定' }).click()
  await panel.locator('.command-menu:not(.is-disabled)').waitFor()
  await panel.locator('.send-button').click()
  await page.locator('.log-entry', { hasText: '已确认' }).waitFor()
  await page.locator('.log-entry', { hasText: '"pong"' }).waitFor()
  await page.mouse.move(0, 0)
  await page.waitForTimeout(1500)
  await page.screenshot({ path: out })
} finally {
  await browser.stop()
  await demo.stop()
  await server.stop()
}
