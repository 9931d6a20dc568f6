// The real program's window (WebKitGTK under Xvfb) for the broker suites, driven through WebDriver
// as the window tests drive it: WebKitWebDriver starts the program in local mode from a temporary
// copy of the built page, and a driver script run in the loaded page drives it as a user would
// (Kelmira, the fake API's address, 连接), reports what the window shows to the fake API as
// GET /report?state=JSON, and presses 断开 once `finalMarker` is in the log.
//   const window = await startProgramWindow({ apiUrl: api.url, finalMarker: 'done' })
//   await window.stop()
// startPageWindow runs the same window with a driver script of the test's own (see pageDriver).
import { execFile } from 'node:child_process'
import { cp, mkdir, mkdtemp, readFile, readdir, readlink, realpath, rm } from 'node:fs/promises'
import { createServer } from 'node:net'
import { existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { startFakeApi } from './fakeApi.js'
import { startGroup, stopGroup } from './processes.js'

const builtPage = resolve(dirname(fileURLToPath(import.meta.url)), '../../../resources/web')

// The program: TESSIVANE, or the one built beside the page server harness.
export function programPath() {
  if (process.env.TESSIVANE) return process.env.TESSIVANE
  const pageServer = process.env.TESSIVANE_PAGE_SERVER
  if (!pageServer) throw new Error('set TESSIVANE (or TESSIVANE_PAGE_SERVER) to find the tessivane program')
  const program = resolve(dirname(pageServer), '../startup/tessivane')
  if (!existsSync(program)) throw new Error(`no tessivane program at ${program}; set TESSIVANE`)
  return program
}

// A driver script: `steps` is the source of an async function run in the loaded page, with
// these in scope: config (what the test passed), find(selector, text), input(label),
// type(element, value), sleep(ms), until(probe), report(state) to the fake API at config.apiUrl
// as GET /report?state=JSON, and connectKelmira() (fills the form with config.apiUrl, or
// config.address when given, config.token and config.uuid or stand-ins, presses 连接). A failure of
// `steps` is reported as { error }.
export function pageDriver(config, steps) {
  return `(() => {
  const config = ${JSON.stringify(config)}
  const find = (selector, text) => [...document.querySelectorAll(selector)].find((e) => !text || e.textContent.includes(text))
  const input = (label) => find('.settings-form .el-form-item', label)?.querySelector('input')
  const type = (element, value) => { element.value = value; element.dispatchEvent(new Event('input', { bubbles: true })) }
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const until = async (probe) => { for (;;) { const value = probe(); if (value) return value; await sleep(100) } }
  const report = (state) => fetch(config.apiUrl + '/report?' + new URLSearchParams({ state: JSON.stringify(state) })).catch(() => {})
  async function connectKelmira() {
    (await until(() => find('.el-radio', 'Kelmira'))).click()
    await until(() => input('用户令牌'))
    type(input('目标地址'), config.address ?? config.apiUrl)
    type(input('用户令牌'), config.token ?? 'user-token')
    type(input('设备UUID'), config.uuid ?? 'device-1')
    await sleep(200)
    find('.settings-form button', '连接').click()
  }
  const steps = ${steps}
  steps().catch((error) => report({ error: String(error) }))
})()
`
}

// Connects, reports what the window shows whenever it changes, and presses 断开 once
// config.finalMarker is in the log.
const brokerSteps = `async () => {
  await connectKelmira()
  let last = ''
  let disconnecting = false
  for (;;) {
    const state = {
      connected: Boolean(find('.connection-badge', '已连接')),
      log: document.querySelector('.log-container')?.innerText ?? '',
      toasts: [...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim()),
    }
    const text = JSON.stringify(state)
    if (text !== last) { last = text; report(state) }
    if (!disconnecting && state.connected && state.log.includes(config.finalMarker)) {
      disconnecting = true
      find('.settings-form button', '断开').click()
    }
    await sleep(150)
  }
}`

export function startProgramWindow({ apiUrl, finalMarker }) {
  return startPageWindow({ driverSource: pageDriver({ apiUrl, finalMarker }, brokerSteps) })
}

// The program in local mode from a temporary copy of the built page, started by WebKitWebDriver on a
// virtual display of its own, with `driverSource` run in the page once it has loaded (WebDriver's
// "execute script"); HOME and the XDG folders lie in the copy's temporary folder, where `prepareHome(dir)` may put what the test needs. `display()` resolves to
// { DISPLAY, XAUTHORITY } of that display, for X tools of the test; `screenshot()` to the whole
// screen as { width, height, pixels } (RGB bytes); `programPid()` to the program's process id;
// `saveWindowShot(file)` writes the program's window alone as an image (the README's screenshots).
export async function startPageWindow({ driverSource, prepareHome = async () => {} }) {
  const dir = await mkdtemp(join(tmpdir(), 'tessivane-window-'))
  const web = join(dir, 'resources', 'web')
  await cp(builtPage, web, { recursive: true })
  // A runtime folder of its own holds the single-instance lock, so that parallel runs do not meet.
  await mkdir(join(dir, 'runtime'), { mode: 0o700 })
  const env = {
    ...process.env,
    HOME: dir,
    XDG_RUNTIME_DIR: join(dir, 'runtime'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tessivane-test-bus',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory', // no dconf daemon to write the file chooser's settings to
  }
  await prepareHome(dir)
  const displayFile = join(dir, 'display')
  const driverPort = await freePort()
  const driver = `http://127.0.0.1:${driverPort}`
  const child = startGroup('xvfb-run', [
    // -noreset: the display server would otherwise reset between two clients and turn one away.
    '-a', '-s', '-screen 0 2560x1440x24 -noreset',
    'sh', '-c', 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0.part" && mv "$0.part" "$0" && exec "$@"',
    displayFile, 'WebKitWebDriver', `--port=${driverPort}`,
  ], { cwd: dir, env })
  let output = ''
  const keep = (chunk) => { output = (output + chunk).slice(-20_000) }
  child.stdout.setEncoding('utf8').on('data', keep)
  child.stderr.setEncoding('utf8').on('data', keep)
  const window = {
    dir,
    output: () => output,
    screenshot: async () => screenshot(await window.display()),
    // The id of the program's process, which WebKitWebDriver starts with this window's HOME.
    async programPid() {
      const program = await realpath(programPath())
      for (const name of (await readdir('/proc')).filter((entry) => /^\d+$/.test(entry))) {
        if ((await readlink(`/proc/${name}/exe`).catch(() => '')) !== program) continue
        const environment = await readFile(`/proc/${name}/environ`, 'latin1').catch(() => '')
        if (environment.split('\0').includes(`HOME=${dir}`)) return Number(name)
      }
      throw new Error(`no ${program} runs with HOME=${dir}`)
    },
    saveWindowShot: async (file) => saveWindowShot(await window.display(), file),
    async display() {
      for (;;) {
        const lines = await readFile(displayFile, 'utf8').catch(() => '')
        if (lines) {
          const [DISPLAY, XAUTHORITY] = lines.split('\n')
          return { DISPLAY, XAUTHORITY }
        }
        await new Promise((resolve) => setTimeout(resolve, 100))
      }
    },
    async stop() {
      // Ending the session ends the program the driver started; the group takes the rest.
      if (session) await webDriver(driver, 'DELETE', `/session/${session}`).catch(() => {})
      await stopGroup(child, 10_000)
      await rm(dir, { recursive: true, force: true })
    },
  }
  let session
  try {
    await until(() => {
      if (child.exitCode !== null) throw new Error('WebKitWebDriver ended before it answered')
      return webDriver(driver, 'GET', '/status').then((value) => value?.ready !== undefined, () => false)
    }, 'WebKitWebDriver to answer')
    session = (await webDriver(driver, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: programPath(), args: ['--automation', '-l'] } } },
    })).sessionId
    const execute = (script) => webDriver(driver, 'POST', `/session/${session}/execute/sync`, { script, args: [] })
    // The window starts on an empty document and then loads the page: the script goes into the page.
    await until(() => execute("return location.protocol === 'http:' && document.readyState === 'complete'"), 'the page to load')
    await execute(driverSource)
  } catch (error) {
    await window.stop()
    throw new Error(`${error.message}\n${output}`)
  }
  return window
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    }).on('error', reject)
  })
}

// One WebDriver command: its value, or an error with the driver's answer.
async function webDriver(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(90_000),
  })
  const answer = await response.json().catch(() => ({}))
  if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${response.status} ${JSON.stringify(answer.value ?? answer).slice(0, 500)}`)
  return answer.value
}

// Polls `probe` until it gives a true value, for at most 60 s.
async function until(probe, what) {
  const deadline = Date.now() + 60_000
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// The whole X screen, read with ImageMagick's import as a binary PPM.
async function screenshot(display) {
  const { stdout: ppm } = await promisify(execFile)('import', ['-window', 'root', '-depth', '8', 'ppm:-'], {
    env: { ...process.env, ...display },
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
    timeout: 20_000,
  })
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 64).toString('latin1'))
  if (!header) throw new Error('import wrote no PPM image')
  return { width: Number(header[1]), height: Number(header[2]), pixels: ppm.subarray(header[0].length) }
}

// The program's window, cut out of the screen with ImageMagick's import into `file`.
async function saveWindowShot(display, file) {
  const run = promisify(execFile)
  const env = { ...process.env, ...display }
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Tessivane$', 'getwindowgeometry', '--shell'], { env })
  const geometry = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')))
  const crop = `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`
  await run('import', ['-window', 'root', '-crop', crop, '+repage', file], { env })
}

// The window's reports, oldest first, from the fake API's request list.
export function windowReports(api) {
  return api.requests
    .filter((request) => request.url.startsWith('/report?'))
    .map((request) => JSON.parse(new URL(request.url, 'http://x').searchParams.get('state')))
}

// The fake API a window's driver talks to: its reports answered, any other request with the
// Kelmira lookup that points at `websocket` and `topic`.
export async function startWindowApi({ websocket, topic }) {
  const api = await startFakeApi({ allowOrigin: '*' })
  api.respond((request) => (request.url.startsWith('/report?')
    ? { status: 200, text: '' }
    : { status: 200, json: { code: 200, data: { websocket, topic } } }))
  return api
}

// Resolves to the first value `probe` gives; fails at once when the window's driver reported an
// error, and after timeoutMs with the program's output.
export async function waitForWindow({ api, program }, probe, what, timeoutMs) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const failure = windowReports(api).find((report) => report.error)
    if (failure) throw new Error(`the window's driver failed: ${failure.error}`)
    const value = await probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${program.output()}`)
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}
