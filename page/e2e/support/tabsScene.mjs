// Two devices side by side in the program's own window: two demo devices remembered under names of
// their own, each connected in a tab of its own, both temperatures on the one chart, the second tab
// shown beside the first ("并排显示"). Used for the README's screenshot (the window's part of the
// virtual screen); the program paths must be absolute, as the window runs in a folder of its own:
//   TESSIVANE=$PWD/build/startup/tessivane TESSIVANE_DEMO=$PWD/build/demo/tessivane-demo \
//     node page/e2e/support/tabsScene.mjs docs/screenshots/side-by-side.png
import { mkdir, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { startDemoDevice } from './demoDevice.js'
import { startFakeApi } from './fakeApi.js'
import { delay } from './processes.js'
import { pageDriver, startPageWindow, waitForWindow, windowReports } from './rabbitmqWindow.js'

const out = process.argv[2] ?? 'side-by-side.png'
const NAMES = ['冷库 A 温湿度', '冷库 B 温湿度']

// The first tab opens on the device used last; the second is added and filled by hand.
const steps = `async () => {
  const tabs = () => [...document.querySelectorAll('.tab-panes > .device-tab')]
  const inTab = (tab, selector, text) => [...tab.querySelectorAll(selector)].find((e) => !text || e.textContent.includes(text))
  const field = (tab, label) => inTab(tab, '.settings-form .el-form-item', label)?.querySelector('input')
  async function connect(tab, device) {
    if (field(tab, '设备UUID')?.value !== device.uuid) {
      (await until(() => inTab(tab, '.el-radio', 'Kelmira'))).click()
      await until(() => field(tab, '用户令牌'))
      type(field(tab, '目标地址'), device.address)
      type(field(tab, '设备UUID'), device.uuid)
    }
    type(field(tab, '用户令牌'), device.token)
    await sleep(200)
    inTab(tab, '.settings-form button', '连接').click()
    await until(() => inTab(tab, '.connection-badge', '已连接'))
    inTab(tab, '.settings-header').click()
  }
  async function plot(tab) {
    await until(() => tab.querySelectorAll('.log-entry').length >= 3)
    ;[...tab.querySelectorAll('.log-entry')].at(-1).click()
    ;(await until(() => tab.querySelector('.json-line[data-path="temperature.value"] .plot-toggle'))).click()
    await sleep(300)
    tab.querySelector('.inspector-close').click()
  }
  await until(() => tabs().length === 1 && field(tabs()[0], '设备UUID')?.value === config.devices[0].uuid)
  await connect(tabs()[0], config.devices[0])
  await plot(tabs()[0])
  find('.tab-add').click()
  await until(() => tabs().length === 2)
  await connect(tabs()[1], config.devices[1])
  await plot(tabs()[1])
  find('.tab-head', config.names[0]).click()
  find('.side-by-side .el-checkbox').click()
  ;(await until(() => find('.side-partner .el-select__wrapper'))).click()
  // The partner menu's entry, not the hidden one of a "最近设备" list.
  const shownEntry = () => [...document.querySelectorAll('.el-select-dropdown__item')]
    .find((e) => e.offsetParent !== null && e.textContent.includes(config.names[1]))
  ;(await until(shownEntry)).click()
  // Both tabs on screen, each saving its own capture.
  await until(() => tabs().every((tab) => tab.offsetParent !== null && inTab(tab, '.counter.saved', '已保存')))
  report({ plotted: true })
  // What the picture must show, while it is taken.
  for (;;) {
    await sleep(1000)
    report({
      badges: tabs().map((tab) => inTab(tab, '.connection-badge')?.textContent.trim()),
      saving: tabs().map((tab) => inTab(tab, '.counter.saved')?.textContent.trim()),
      legend: [...document.querySelectorAll('.chart-legend-row .chart-path')].map((e) => e.textContent.trim()),
    })
  }
}`

const devices = [
  await startDemoDevice(['-uuid=3c5e7a91-2b4d-4f60-8a1c-9e7d5b3a1f20']),
  await startDemoDevice(['-uuid=b82f4d16-9a3e-4c75-b1d0-6e8f2a4c7d93']),
]
// Only the driver's reports go to this API; the page talks to the demo devices.
const api = await startFakeApi({ allowOrigin: '*' })
api.respond({ status: 200, text: '' })
// Both devices remembered under their names, the first used last.
const remembered = devices.map(({ typed }, at) => ({
  platform: 'kelmira', address: typed.address, uuid: typed.uuid, name: NAMES[at], lastUsed: 2 - at,
}))
const window = await startPageWindow({
  driverSource: pageDriver({ apiUrl: api.url, devices: devices.map((d) => d.typed), names: NAMES }, steps),
  prepareHome: async (dir) => {
    await mkdir(join(dir, 'config', 'tessivane'), { recursive: true, mode: 0o700 })
    await writeFile(join(dir, 'config', 'tessivane', 'devices.json'), JSON.stringify({ version: 1, devices: remembered }), { mode: 0o600 })
  },
})
try {
  await waitForWindow({ api, program: window }, () => windowReports(api).some((report) => report.plotted), 'both tabs plotted', 180_000)
  await delay(30_000)
  await window.saveWindowShot(out)
  const shown = windowReports(api).at(-1)
  console.log(JSON.stringify(shown))
  const bothNamed = NAMES.every((name) => shown.legend?.some((series) => series.startsWith(`${name} · `)))
  if (!shown.badges?.every((badge) => badge?.includes('已连接')) || !shown.saving?.every((text) => text?.startsWith('已保存')) || !bothNamed) {
    throw new Error(`the scene is not as the picture needs it: ${JSON.stringify(shown)}`)
  }
} finally {
  await window.stop()
  await api.stop()
  for (const device of devices) await device.stop()
}
