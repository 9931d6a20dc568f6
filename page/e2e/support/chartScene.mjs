// The data chart in the program's own window, connected to the demo device: a telemetry message
// opened in the inspector, its temperature and humidity plotted, and the lines drawn on for half a
// minute. Used for the README's screenshot (the window's part of the virtual screen):
//   TESSIVANE=build/startup/tessivane TESSIVANE_DEMO=build/demo/tessivane-demo \
//     node page/e2e/support/chartScene.mjs docs/screenshots/chart.png
import { startDemoDevice } from './demoDevice.js'
import { startFakeApi } from './fakeApi.js'
import { delay } from './processes.js'
import { pageDriver, startPageWindow, windowReports } from './rabbitmqWindow.js'

const out = process.argv[2] ?? 'chart.png'

const steps = `async () => {
  await connectKelmira()
  await until(() => find('.connection-badge', '已连接'))
  find('.settings-header').click()
  await until(() => document.querySelectorAll('.log-entry').length >= 4)
  ;[...document.querySelectorAll('.log-entry')].at(-1).click()
  for (const path of ['temperature.value', 'humidity.value']) {
    (await until(() => document.querySelector('.json-line[data-path="' + path + '"] .plot-toggle'))).click()
  }
  report({ plotted: true })
}`

const demo = await startDemoDevice([], process.env.TESSIVANE_DEMO)
// Only the driver's reports go to this API; the page talks to the demo device.
const api = await startFakeApi({ allowOrigin: '*' })
api.respond({ status: 200, text: '' })
const window = await startPageWindow({
  driverSource: pageDriver({ apiUrl: api.url, address: demo.typed.address, token: demo.typed.token, uuid: demo.typed.uuid }, steps),
})
try {
  const deadline = Date.now() + 90_000
  for (;;) {
    const reports = windowReports(api)
    if (reports.some((report) => report.error)) throw new Error(JSON.stringify(reports))
    if (reports.some((report) => report.plotted)) break
    if (Date.now() > deadline) throw new Error(`the window never plotted:\n${window.output()}`)
    await delay(300)
  }
  await delay(30_000)
  await window.saveWindowShot(out)
} finally {
  await window.stop()
  await api.stop()
  await demo.stop()
}
