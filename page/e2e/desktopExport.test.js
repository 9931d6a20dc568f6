// Export in the program's own window (WebKitGTK under Xvfb): 导出 opens the shell's save dialog in
// the user's Downloads folder with the page's file name filled in; Enter saves there, the file
// holds the recording (or the chart's image), and the page shows the shell's outcome as its toast.
import { execFile } from 'node:child_process'
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { afterEach, describe, expect, it } from 'vitest'
import { messageFrame, startBroker } from './support/broker.js'
import { startFakeApi } from './support/fakeApi.js'
import { pageDriver, startPageWindow, startWindowApi, waitForWindow, windowReports } from './support/rabbitmqWindow.js'

const run = promisify(execFile)
const COUNT = 3

// Connects through Kelmira, waits for COUNT entries, presses 导出 and reports the toasts to the
// fake API.
function driver(apiUrl) {
  return `(() => {
  const find = (selector, text) => [...document.querySelectorAll(selector)].find((e) => !text || e.textContent.includes(text))
  const input = (label) => find('.settings-form .el-form-item', label)?.querySelector('input')
  const type = (element, value) => { element.value = value; element.dispatchEvent(new Event('input', { bubbles: true })) }
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const until = async (probe) => { for (;;) { const value = probe(); if (value) return value; await sleep(100) } }
  const report = (state) => fetch(${JSON.stringify(apiUrl)} + '/report?' + new URLSearchParams({ state: JSON.stringify(state) })).catch(() => {})
  async function main() {
    (await until(() => find('.el-radio', 'Kelmira'))).click()
    await until(() => input('用户令牌'))
    type(input('目标地址'), ${JSON.stringify(apiUrl)})
    type(input('用户令牌'), 'user-token')
    type(input('设备UUID'), 'device-1')
    await sleep(200)
    find('.settings-form button', '连接').click()
    await until(() => find('.connection-badge', '已连接'))
    report({ stage: 'connected', toasts: [] })
    await until(() => document.querySelectorAll('.log-entry').length >= ${COUNT})
    find('.export-menu button', '导出').click()
    let last = ''
    for (;;) {
      const toasts = [...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())
      const text = JSON.stringify(toasts)
      if (text !== last) { last = text; report({ stage: 'exported', toasts }) }
      await sleep(150)
    }
  }
  main().catch((error) => report({ error: String(error) }))
})()
`
}

// Connects, plots "temp" from the first message and presses the chart's 导出 PNG each time the
// test's count of presses (GET /presses) goes up; reports the toasts with the press they follow.
const chartSteps = `async () => {
  await connectKelmira()
  await until(() => find('.connection-badge', '已连接'))
  report({ stage: 'connected' })
  ;(await until(() => document.querySelector('.log-entry'))).click()
  ;(await until(() => document.querySelector('.message-inspector .json-line[data-path="temp"] .plot-toggle'))).click()
  await until(() => document.querySelector('.chart-legend-row'))
  report({ stage: 'plotted' })
  let press = 0
  let last = ''
  for (;;) {
    const { presses } = await (await fetch(config.apiUrl + '/presses')).json()
    if (presses > press) {
      press = presses
      document.querySelector('.chart-export').click()
    }
    const toasts = [...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())
    const text = JSON.stringify([press, toasts])
    if (text !== last) { last = text; report({ press, toasts }) }
    await sleep(150)
  }
}`

let api, broker, program

afterEach(async () => {
  await program?.stop()
  await broker?.stop()
  await api?.stop()
  program = broker = api = undefined
})

const waitFor = (probe, what, timeoutMs) => waitForWindow({ api, program }, probe, what, timeoutMs)

// Waits for the save dialog and presses Enter in it: the file goes under the name it offers.
async function saveInTheDialog(env) {
  const dialog = await waitFor(async () => {
    const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^导出$'], { env }).catch(() => ({ stdout: '' }))
    return found.stdout.trim().split('\n')[0]
  }, 'the save dialog', 30_000)
  await new Promise((resolve) => setTimeout(resolve, 500)) // let it take its suggested name
  await run('xdotool', ['windowfocus', '--sync', dialog], { env })
  await run('xdotool', ['key', '--clearmodifiers', 'Return'], { env })
}

// The user's Downloads folder, as xdg-user-dirs names it.
async function prepareDownloads(home) {
  await mkdir(join(home, 'config'), { recursive: true })
  await mkdir(join(home, 'Saved Data'))
  await writeFile(join(home, 'config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved Data"\n')
}

describe('export in the desktop window', () => {
  it('saves through the save dialog into the Downloads folder and reports the count', async () => {
    broker = await startBroker()
    api = await startWindowApi({ websocket: broker.url, topic: '/topic/device-1' })
    program = await startPageWindow({
      driverSource: driver(api.url),
      prepareHome: prepareDownloads,
    })
    const downloads = join(program.dir, 'Saved Data')
    const env = { ...process.env, ...(await program.display()) }

    await waitFor(() => windowReports(api).some((report) => report.stage === 'connected'), 'the connection', 60_000)
    const peer = broker.peers[0]
    for (let n = 1; n <= COUNT; n++) peer.send(messageFrame(`{"n":${n},"id":9007199254740993}`, { destination: '/topic/device-1' }))

    await saveInTheDialog(env)

    const toasts = await waitFor(
      () => windowReports(api).find((report) => report.toasts?.some((text) => text.startsWith('已导出') || text.startsWith('导出失败')))?.toasts,
      'the outcome toast', 30_000)
    expect(toasts).toContain(`已导出 ${COUNT} 条消息`)

    const files = await readdir(downloads)
    expect(files).toHaveLength(1) // no temporary file is left beside it
    expect(files[0]).toMatch(/^tessivane-device-1-\d{8}-\d{6}\.jsonl$/)
    const lines = (await readFile(join(downloads, files[0]), 'utf8')).split('\n')
    expect(lines.pop()).toBe('')
    expect(lines).toHaveLength(COUNT)
    lines.forEach((line, index) => {
      expect(line).toMatch(/^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d","direction":"in","destination":"\/topic\/device-1","headers":\{.*\},"body":\{"n":\d,"id":9007199254740993\}\}$/)
      expect(JSON.parse(line).body.n).toBe(index + 1)
    })
  }, 150_000)

  // The chart's image is made whole in the page and goes to the program a piece at a time. A file
  // size limit on the program stands in for a full disk.
  it('saves the chart image under the page\'s name, and says the disk is full when it is, leaving nothing', async () => {
    broker = await startBroker()
    let presses = 0
    api = await startFakeApi({ allowOrigin: '*' })
    api.respond((request) => {
      if (request.url.startsWith('/report?')) return { status: 200, text: '' }
      if (request.url.startsWith('/presses')) return { status: 200, json: { presses } }
      return { status: 200, json: { code: 200, data: { websocket: broker.url, topic: '/topic/device-1' } } }
    })
    program = await startPageWindow({ driverSource: pageDriver({ apiUrl: api.url }, chartSteps), prepareHome: prepareDownloads })
    const downloads = join(program.dir, 'Saved Data')
    const env = { ...process.env, ...(await program.display()) }
    await waitFor(() => windowReports(api).some((report) => report.stage === 'connected'), 'the connection', 60_000)
    for (const temp of [21.5, 22]) broker.peers[0].send(messageFrame(`{"temp":${temp}}`, { destination: '/topic/device-1' }))
    await waitFor(() => windowReports(api).some((report) => report.stage === 'plotted'), 'the chart', 30_000)
    const limit = async (size) => run('prlimit', ['--pid', String(await program.programPid()), `--fsize=${size}:unlimited`])
    // The toast `text` after export `press` (the toasts of an earlier one may still show).
    const toast = (press, text) => waitFor(() => windowReports(api).some((report) => report.press === press && report.toasts.includes(text)),
      `"${text}" after export ${press} (last seen: ${JSON.stringify(windowReports(api).at(-1))})`, 30_000)

    await limit(1024)
    presses = 1
    await saveInTheDialog(env)
    await toast(1, '导出失败：磁盘空间不足')
    expect(await readdir(downloads)).toEqual([]) // no part file left

    await limit('unlimited')
    presses = 2
    await saveInTheDialog(env)
    await toast(2, '已导出图表')
    const files = await readdir(downloads)
    expect(files).toEqual([expect.stringMatching(/^tessivane-device-1-\d{8}-\d{6}\.png$/)])
    const png = await readFile(join(downloads, files[0]))
    expect(png.subarray(0, 8).toString('latin1')).toBe('\x89PNG\r\n\x1a\n')
    expect(png.length).toBeGreaterThan(1024)
  }, 150_000)
})
