// The captures list and a capture replayed with a chart, in the program's own window against the
// demo device: a minute of telemetry is captured, the list opened, then the capture opened, its
// temperature and humidity plotted and played back at 10×. Used for the README's screenshots (the
// window's part of the virtual screen):
//   TESSIVANE=build/startup/tessivane TESSIVANE_DEMO=build/demo/tessivane-demo \
//     node page/e2e/support/capturesScene.mjs docs/screenshots/captures.png docs/screenshots/replay.png
import { startDemoDevice } from './demoDevice.js'
import { startFakeApi } from './fakeApi.js'
import { delay } from './processes.js'
import { pageDriver, startPageWindow, windowReports } from './rabbitmqWindow.js'

const [listOut = 'captures.png', replayOut = 'replay.png'] = process.argv.slice(2)
const SHOT_PAUSE_MS = 8000

const steps = `async () => {
  await connectKelmira()
  await until(() => find('.connection-badge', '已连接'))
  find('.settings-header').click()
  await sleep(${process.env.CAPTURE_SECONDS ?? 40} * 1000)
  find('.settings-form button', '断开').click()
  await until(() => find('.settings-form button', '连接'))
  await sleep(1000)
  find('.show-captures').click()
  await until(() => document.querySelector('.capture-open'))
  await sleep(500)
  report({ list: true })
  await sleep(${SHOT_PAUSE_MS})
  document.querySelector('.capture-open').click()
  await until(() => find('.data-window-title', '回放'))
  await sleep(1000)
  await until(() => document.querySelectorAll('.log-entry').length >= 4)
  ;[...document.querySelectorAll('.log-entry')].at(-1).click()
  for (const path of ['temperature.value', 'humidity.value']) {
    (await until(() => document.querySelector('.json-line[data-path="' + path + '"] .plot-toggle'))).click()
  }
  await sleep(1000)
  find('.replay-speed .el-radio-button', '10×').click()
  find('.replay-play').click()
  await sleep(3000)
  find('.replay-play').click()
  report({ replay: true })
}`

async function until(api, window, key, timeoutMs) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const reports = windowReports(api)
    if (reports.some((report) => report.error)) throw new Error(JSON.stringify(reports))
    if (reports.some((report) => report[key])) return
    if (Date.now() > deadline) throw new Error(`the window never reported ${key}:\n${window.output()}`)
    await delay(200)
  }
}

const demo = await startDemoDevice([], process.env.TESSIVANE_DEMO)
// Only the driver's reports go to this API; the page talks to the demo device.
const api = await startFakeApi({ allowOrigin: '*' })
api.respond({ status: 200, text: '' })
const window = await startPageWindow({
  driverSource: pageDriver({ apiUrl: api.url, address: demo.typed.address, token: demo.typed.token, uuid: demo.typed.uuid }, steps),
})
try {
  await until(api, window, 'list', 180_000)
  await delay(1500)
  await window.saveWindowShot(listOut)
  await until(api, window, 'replay', 60_000).catch(async (error) => {
    if (process.env.SCENE_DEBUG) await window.saveWindowShot('/tmp/capture-scene-failed.png')
    throw error
  })
  await delay(1500)
  await window.saveWindowShot(replayOut)
} finally {
  await window.stop()
  await api.stop()
  await demo.stop()
}
