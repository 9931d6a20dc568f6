// See window-flood.sh. The real program runs in local mode from a temporary copy of the built page
// with one classic script added (the driver below): it types what the demo device prints, presses
// 连接 when told, and reports four times a second what the page shows to a small HTTP server of
// this benchmark (which answers each report with the next command). Everything about the web
// process (CPU time, PSS) is read from /proc; the click on 断开 is a real pointer click (xdotool).
import { cp, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { readdirSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { execFile } from 'node:child_process'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { delay, startGroup, stopGroup } from '../page/e2e/support/processes.js'

const run = promisify(execFile)
const pages = [['page', resolve(process.env.PAGE ?? resolve(dirname(fileURLToPath(import.meta.url)), '../resources/web'))]]
if (process.env.BASELINE_PAGE) pages.push(['baseline', resolve(process.env.BASELINE_PAGE)])
const program = process.env.TESSIVANE
// The soak also runs another build of the program (e.g. of an earlier commit) on the same page.
const baselineProgram = process.env.BASELINE_PROGRAM ? resolve(process.env.BASELINE_PROGRAM) : null
const demoProgram = process.env.TESSIVANE_DEMO
const duration = Number(process.env.DURATION ?? 120)
const burst = Number(process.env.BURST ?? 10)
// The soak: SOAK_SECONDS at SOAK_RATE (the demo's fastest by default) instead of the scenarios above.
const soakSeconds = process.env.SOAK_SECONDS ? Number(process.env.SOAK_SECONDS) : null
const soakRate = Number(process.env.SOAK_RATE ?? 100000)
const idleSeconds = 10
const CLOCK_TICKS = 100

// The page side. Runs before the page's own module, so that the hook sees the page's worker.
function driver(config) {
  const seen = { messages: 0, newest: 0 }
  // Test-only hook: the messages as they reach the page, and the newest device counter. The
  // broker session runs in a worker (or, without one, on the page's own socket): watch both.
  const note = (bodies) => {
    seen.messages += bodies.length
    for (let index = bodies.length - 1; index >= 0; index--) {
      const counter = /"counter":(\d+)/.exec(bodies[index])
      if (counter) { seen.newest = Number(counter[1]); break }
    }
  }
  const NativeWorker = window.Worker
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args)
      this.addEventListener('message', ({ data }) => {
        if (data?.event === 'messages') note(data.messages.map((message) => message.body))
      })
    }
  }
  const NativeWebSocket = window.WebSocket
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args)
      this.addEventListener('message', ({ data }) => {
        if (typeof data === 'string') note(data.split('\0').filter((frame) => /^\n*MESSAGE\n/.test(frame)))
      })
    }
  }
  const find = (selector, text) => [...document.querySelectorAll(selector)].find((e) => !text || e.textContent.includes(text))
  const input = (label) => find('.settings-form .el-form-item', label)?.querySelector('input')
  const type = (element, value) => { element.value = value; element.dispatchEvent(new Event('input', { bubbles: true })) }
  const button = () => find('.settings-form button', '断开') ?? find('.settings-form button', '连接')
  const state = { stallMax: 0, stallMaxTotal: 0, stallsOver50: 0, stallsOver1000: 0, newestShown: 0, shownAt: 0, buttonChangedAt: 0, label: '' }

  // The main thread's longest stall: how late a 10 ms timer runs.
  let expected = performance.now() + 10
  const probe = () => {
    const now = performance.now()
    const stall = now - expected
    state.stallMax = Math.max(state.stallMax, stall)
    state.stallMaxTotal = Math.max(state.stallMaxTotal, stall)
    if (stall > 50) state.stallsOver50++
    if (stall > 1000) state.stallsOver1000++
    const shown = newestShown()
    if (shown !== state.newestShown) { state.newestShown = shown; state.shownAt = Date.now() }
    expected = now + 10
    setTimeout(probe, 10)
  }
  const newestShown = () => {
    const log = document.querySelector('.log-container')
    for (let entry = log?.lastElementChild; entry; entry = entry.previousElementSibling) {
      const counter = /"counter":(\d+)/.exec(entry.textContent)
      if (counter) return Number(counter[1])
    }
    const counters = [...(log?.textContent ?? '').matchAll(/"counter":(\d+)/g)]
    return counters.length ? Number(counters.at(-1)[1]) : 0
  }
  // The page's own counts: its counter line, where the page has one.
  const counterLine = (label) => {
    const match = new RegExp(`${label}\\s*([\\d,]+)\\s*[条次]`).exec(find('.el-card__header', '数据窗口')?.textContent ?? '')
    return match ? Number(match[1].replace(/,/g, '')) : null
  }
  const counted = () => counterLine('已接收')
  const report = async () => {
    const current = button()
    const rect = current?.getBoundingClientRect()
    const body = {
      t: Date.now(),
      label: current?.textContent.trim() ?? '',
      buttonCentre: rect ? [rect.x + rect.width / 2, rect.y + rect.height / 2] : null,
      socketMessages: seen.messages,
      newestReceived: seen.newest,
      counted: counted(),
      dropped: counterLine('已丢弃') ?? 0,
      reconnects: counterLine('重连') ?? 0,
      badge: document.querySelector('.connection-badge')?.textContent.trim() ?? '',
      ...state,
    }
    state.stallMax = 0
    try {
      const reply = await fetch(`${config.benchUrl}/report`, { method: 'POST', body: JSON.stringify(body) })
      act(await reply.json())
    } catch {
      // the benchmark may be gone
    }
  }
  const act = async (command) => {
    if (command.resetStalls) { state.stallMaxTotal = 0; state.stallsOver50 = 0; state.stallsOver1000 = 0 }
    if (command.connect) {
      find('.el-radio', 'Kelmira').click()
      while (!input('用户令牌')) await new Promise((resolve) => setTimeout(resolve, 50))
      type(input('目标地址'), command.connect.address)
      type(input('用户令牌'), command.connect.token)
      type(input('设备UUID'), command.connect.uuid)
      await new Promise((resolve) => setTimeout(resolve, 100))
      find('.settings-form button', '连接').click()
    }
  }
  // The button's label, and when it last changed; the page may have drawn it before this loads.
  const noteLabel = () => {
    const label = button()?.textContent.trim() ?? ''
    if (label !== state.label) { state.label = label; state.buttonChangedAt = Date.now() }
  }
  addEventListener('load', () => {
    noteLabel()
    new MutationObserver(noteLabel).observe(document.querySelector('.settings-form') ?? document.body, { childList: true, subtree: true, characterData: true })
    setTimeout(probe, 10)
    setInterval(report, 250)
  })
}

// The benchmark's end of the reports: the latest state, and one command at a time for the page.
async function startReportServer() {
  const server = { latest: null, commands: [] }
  const http = createServer((request, response) => {
    let body = ''
    request.on('data', (chunk) => (body += chunk))
    request.on('end', () => {
      if (request.url === '/report') server.latest = JSON.parse(body)
      if (process.env.FLOOD_DEBUG) console.error(request.method, request.url, body.slice(0, 300))
      response.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
      response.end(JSON.stringify(server.commands.shift() ?? {}))
    })
  })
  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve))
  server.url = `http://127.0.0.1:${http.address().port}`
  server.stop = () => new Promise((resolve) => http.close(resolve))
  server.until = async (probe, what, timeoutMs = 30_000) => {
    const deadline = Date.now() + timeoutMs
    while (Date.now() < deadline) {
      if (server.latest && probe(server.latest)) return server.latest
      await delay(50)
    }
    throw new Error(`window-flood: ${what} did not happen within ${timeoutMs / 1000} s`)
  }
  return server
}

async function startDemo(rate) {
  const child = startGroup(demoProgram, [`-rate=${rate}`])
  let text = ''
  child.stderrText = ''
  child.stdout.setEncoding('utf8').on('data', (chunk) => (text += chunk))
  child.stderr.setEncoding('utf8').on('data', (chunk) => (child.stderrText += chunk))
  const deadline = Date.now() + 10_000
  while (!/then press/.test(text)) {
    if (Date.now() > deadline) throw new Error(`tessivane-demo printed no banner: ${text}${child.stderrText}`)
    await delay(50)
  }
  const value = (label) => text.match(new RegExp(`^\\s*${label}\\s+(\\S+)$`, 'm'))?.[1]
  return { child, typed: { address: value('目标地址'), token: value('用户令牌'), uuid: value('设备UUID') } }
}

async function startProgram(benchUrl, builtPage, executable = program) {
  const dir = await mkdtemp(join(tmpdir(), 'tessivane-flood-'))
  const web = join(dir, 'resources', 'web')
  await cp(builtPage, web, { recursive: true })
  await writeFile(join(web, 'flood-driver.js'), `(${driver})(${JSON.stringify({ benchUrl })})\n`)
  const index = await readFile(join(web, 'index.html'), 'utf8')
  await writeFile(join(web, 'index.html'), index.replace('<head>', '<head>\n<script src="./flood-driver.js"></script>'))
  // A runtime folder of its own holds the single-instance lock: the network namespace does not keep
  // another run of the program (a test's, another bench's) from holding the one under /tmp.
  await mkdir(join(dir, 'runtime'), { mode: 0o700 })
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: join(dir, 'runtime'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_DATA_HOME: join(dir, 'data') }
  const child = startGroup(executable, ['-l'], { cwd: dir, env })
  child.stdout.resume()
  if (process.env.FLOOD_DEBUG) child.stderr.pipe(process.stderr); else child.stderr.resume()
  const captures = join(dir, 'data', 'tessivane', 'captures')
  return { child, captures, stop: async () => { await stopGroup(child, 10_000); await rm(dir, { recursive: true, force: true }) } }
}

// The capture the program wrote of the run, once it is closed (ended_at set after 断开): how many
// messages it holds, and whether they are numbered 1…n in the order they arrived: seq without gaps,
// arrival times that never go back, and the device's counter rising with seq (it restarts at 1 on a
// reconnection). What the live view dropped is saved too, among the rest in arrival order. Null
// without a capture.
const CAPTURE_FIGURES = `
import glob, json, os, re, sqlite3, sys, time
files = sorted(glob.glob(os.path.join(sys.argv[1], '*.sqlite')), key=os.path.getmtime)
if not files:
    print('null'); sys.exit()
db = sqlite3.connect('file:%s?mode=ro' % files[-1], uri=True)
until = time.time() + 20
while db.execute('select ended_at from capture').fetchone()[0] is None and time.time() < until:
    time.sleep(0.2)
count, first, last = db.execute('select count(*), min(seq), max(seq) from messages').fetchone()
backwards = db.execute('select count(*) from messages a join messages b on b.seq = a.seq + 1 where b.received_at < a.received_at').fetchone()[0]
counter = re.compile(rb'"counter":(\\d+)')
previous, misplaced = 0, 0
for (body,) in db.execute('select body from messages order by seq'):
    found = counter.search(body)
    if not found:
        continue
    value = int(found.group(1))
    if value <= previous and value != 1:
        misplaced += 1
    previous = value
print(json.dumps({'count': count, 'inOrder': count == 0 or (first == 1 and last == count and backwards == 0 and misplaced == 0)}))
`
async function captureFigures(folder) {
  const { stdout } = await run('python3', ['-c', CAPTURE_FIGURES, folder], { timeout: 60_000 }).catch(() => ({ stdout: 'null' }))
  return JSON.parse(stdout)
}

// /proc figures of the program's web process.
function webProcess(pid) {
  const todo = [pid]
  while (todo.length) {
    const current = todo.pop()
    try {
      if (readFileSync(`/proc/${current}/comm`, 'utf8').trim() === 'WebKitWebProces') return current
      for (const task of readdirSync(`/proc/${current}/task`)) {
        todo.push(...readFileSync(`/proc/${current}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number))
      }
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('window-flood: no web process found')
}
const statSeconds = (stat) => {
  const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ')
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS
}
const cpuSeconds = (pid) => statSeconds(readFileSync(`/proc/${pid}/stat`, 'utf8'))
// The process's CPU time by thread: its main thread (the page's), its broker workers' threads, and
// the rest (garbage collection, JIT, IPC), so that a figure says where to look.
function threadSeconds(pid) {
  const split = { main: 0, worker: 0, other: 0 }
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()
      const part = Number(task) === pid ? 'main' : name === 'WebCore: Worker' ? 'worker' : 'other'
      split[part] += statSeconds(readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8'))
    } catch {
      // the thread ended meanwhile
    }
  }
  return split
}
const pssMiB = (pid) => Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024
// The web process's PSS by kind of mapping (MiB): anonymous (the JavaScript heap and WebKit's own
// allocator), glibc's heap, and files (libraries, shared memory).
function pssParts(pid) {
  const parts = { anonymous: 0, heap: 0, files: 0 }
  let part = 'files'
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line)
    if (mapping) part = mapping[1] === '' ? 'anonymous' : mapping[1] === '[heap]' ? 'heap' : mapping[1].startsWith('[') ? 'anonymous' : 'files'
    else if (line.startsWith('Pss:')) parts[part] += Number(line.split(/\s+/)[1]) / 1024
  }
  return parts
}

// A real click at the centre of the page's button: the window sits at its X position, the view
// fills it (no menu bar outside debug mode).
async function clickButton(centre) {
  const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tessivane$'])
  const id = stdout.trim().split('\n')[0]
  const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout
  const at = (name) => Number(new RegExp(`^${name}=(\\d+)`, 'm').exec(geometry)[1])
  const x = Math.round(at('X') + centre[0])
  const y = Math.round(at('Y') + centre[1])
  if (process.env.FLOOD_DEBUG) {
    console.error(`click at ${x},${y}: window ${geometry.replace(/\n/g, ' ')} centre ${centre}`)
    await run('import', ['-window', 'root', '/tmp/flood-click.png']).catch((e) => console.error(String(e)))
  }
  await run('xdotool', ['mousemove', '--sync', String(x), String(y)])
  const clicked = Date.now()
  await run('xdotool', ['click', '1'])
  return clicked
}

// 断开 shows at once, and the connection ends at the broker's receipt, or at the latest once the
// page has waited RECEIPT_WAIT_MS (2 s) for it: the counter line has its last figures after that.
const CONNECTION_END_MS = 3000

async function scenario(reports, builtPage, { rate, seconds, burstEnd }) {
  const demo = await startDemo(rate)
  const window = await startProgram(reports.url, builtPage)
  try {
    reports.latest = null
    await reports.until((s) => s.label === '连接', 'the page load', 60_000)
    await delay(3000)
    const web = webProcess(window.child.pid)
    const idlePss = pssMiB(web)
    reports.commands.push({ connect: demo.typed })
    await reports.until((s) => s.label === '断开' && s.newestReceived > 0, 'the connection')
    await delay(2000)
    reports.commands.push({ resetStalls: true })
    await delay(500)
    const cpuStart = cpuSeconds(web)
    const threadsStart = threadSeconds(web)
    const started = Date.now()
    const pss = []
    while (Date.now() - started < seconds * 1000) {
      await delay(1000)
      pss.push(pssMiB(web))
    }
    const elapsed = (Date.now() - started) / 1000
    const cpu = (100 * (cpuSeconds(web) - cpuStart)) / elapsed
    const threadsEnd = threadSeconds(web)
    const threads = Object.fromEntries(Object.keys(threadsEnd).map((part) => [part, (100 * (threadsEnd[part] - threadsStart[part])) / elapsed]))
    const result = { rate, seconds, cpu, threads, idlePss, pss }
    if (burstEnd) {
      // The burst ends: the device stops sending (its heart-beats too, for much longer than this).
      process.kill(demo.child.pid, 'SIGSTOP')
      const ended = Date.now()
      await delay(200)
      const settled = await reports.until(
        (s) => s.newestShown === s.newestReceived && s.t - Math.max(s.shownAt, ended) > 1000, 'the catch-up', 60_000,
      ).catch(() => reports.latest)
      result.catchUp = settled.newestShown === settled.newestReceived ? Math.max(0, settled.shownAt - ended) / 1000 : NaN
      result.received = settled.newestReceived
      result.counted = settled.counted ?? settled.socketMessages
      result.countedBy = settled.counted === null ? 'hook' : 'page'
      result.stall = settled.stallMaxTotal
      result.stalls = settled.stallsOver50
      process.kill(demo.child.pid, 'SIGCONT')
    } else {
      result.stall = reports.latest.stallMaxTotal
      result.stalls = reports.latest.stallsOver50
    }
    const before = reports.latest
    const clicked = await clickButton(before.buttonCentre)
    const after = await reports
      .until((s) => s.label === '连接' && s.buttonChangedAt >= clicked, 'the disconnect', 30_000)
      .catch(() => null)
    result.disconnect = after ? after.buttonChangedAt - clicked : NaN
    result.dropped = /reads too slowly/.test(demo.child.stderrText)
    await delay(CONNECTION_END_MS)
    const last = reports.latest
    // With a capture, what the live view dropped is saved too: the capture holds 已接收 + 已丢弃.
    result.shownCount = last?.counted == null ? null : last.counted + last.dropped
    result.capture = await captureFigures(window.captures)
    return result
  } finally {
    await window.stop()
    await stopGroup(demo.child)
  }
}

// The soak: the demo at `rate` for `seconds`, the web process's PSS sampled every second
// throughout; then 断开, and the page's counts against what the demo says it sent.
async function soak(reports, builtPage, { rate, seconds, executable }) {
  const demo = await startDemo(rate)
  const window = await startProgram(reports.url, builtPage, executable)
  try {
    reports.latest = null
    await reports.until((s) => s.label === '连接', 'the page load', 60_000)
    await delay(3000)
    const web = webProcess(window.child.pid)
    const idlePss = pssMiB(web)
    reports.commands.push({ connect: demo.typed })
    await reports.until((s) => s.label === '断开' && s.newestReceived > 0, 'the connection')
    reports.commands.push({ resetStalls: true })
    await delay(500)
    const cpuStart = cpuSeconds(web)
    const started = Date.now()
    const pss = []
    let overloaded = 0
    const parts = [] // [seconds, pssParts] once a minute
    while (Date.now() - started < seconds * 1000) {
      await delay(1000)
      pss.push(pssMiB(web))
      if (pss.length % 60 === 0) parts.push([pss.length, pssParts(web)])
      if (/过载/.test(reports.latest.badge)) overloaded++
    }
    const cpu = (100 * (cpuSeconds(web) - cpuStart)) / ((Date.now() - started) / 1000)
    const during = reports.latest
    const clicked = await clickButton(during.buttonCentre)
    const after = await reports
      .until((s) => s.label === '连接' && s.buttonChangedAt >= clicked, 'the disconnect', 30_000)
      .catch(() => null)
    await delay(CONNECTION_END_MS) // the last counts reach the counter line
    const end = reports.latest
    await delay(500) // the demo logs its count as the socket closes
    // The demo logs each connection's count as it closes: with reconnections, one line per socket.
    const closings = [...demo.child.stderrText.matchAll(/closed after (\d+) telemetry messages \((\d+) dropped\)/g)]
    const sum = (group) => (closings.length ? closings.reduce((total, match) => total + Number(match[group]), 0) : NaN)
    return {
      rate, seconds, cpu, idlePss, pss, parts, overloaded,
      disconnect: after ? after.buttonChangedAt - clicked : NaN,
      stall: end.stallMaxTotal, stallsOver1000: end.stallsOver1000,
      reconnects: end.reconnects, received: end.counted, dropped: end.dropped,
      sent: sum(1), demoDropped: sum(2), connections: closings.length,
    }
  } finally {
    await window.stop()
    await stopGroup(demo.child)
  }
}

function printSoak(name, r) {
  console.log(`${name}: ${r.rate} msg/s for ${r.seconds} s, web process CPU ${fixed(r.cpu)} % of a core`)
  console.log(`  web process PSS: idle ${fixed(r.idlePss)} MiB, max ${fixed(Math.max(...r.pss))} MiB, last ${fixed(r.pss.at(-1))} MiB`)
  if (r.pss.length > 60) {
    const lastThreeMinutes = r.pss.slice(-180)
    console.log(`  over time: ${fixed(r.pss[59])} MiB at 1 min, growth from then to the end ${fixed(r.pss.at(-1) - r.pss[59])} MiB; slope over the last ${fixed(lastThreeMinutes.length / 60, 1)} min ${fixed(slopePerMinute(lastThreeMinutes), 1)} MiB/min`)
  }
  // A soak at a flood's rate is judged by its growth over idle and its slope over the last 5 minutes.
  if (r.pss.length > 300) {
    console.log(`  growth over idle: at most ${fixed(Math.max(...r.pss) - r.idlePss)} MiB, at the end ${fixed(r.pss.at(-1) - r.idlePss)} MiB; slope over the last 5 min ${fixed(slopePerMinute(r.pss.slice(-300)), 1)} MiB/min`)
  }
  for (const [at, { anonymous, heap, files }] of r.parts) {
    console.log(`  at ${at / 60} min: PSS ${fixed(r.pss[at - 1])} MiB = anonymous ${fixed(anonymous)} + glibc heap ${fixed(heap)} + files ${fixed(files)}`)
  }
  console.log(`  stalls: longest ${fixed(r.stall)} ms, ${r.stallsOver1000} over 1 s; reconnections: ${r.reconnects}; 过载 shown in ${r.overloaded} of ${r.pss.length} samples`)
  console.log(`  断开 took ${fixed(r.disconnect)} ms`)
  const total = r.received + r.dropped
  console.log(`  已接收 ${r.received} + 已丢弃 ${r.dropped} = ${total}; the demo sent ${r.sent} over ${r.connections} connections (and dropped ${r.demoDropped} itself): ${total === r.sent ? 'equal' : 'NOT equal'}`)
}

// The least-squares slope of samples taken once a second, per minute.
function slopePerMinute(samples) {
  const n = samples.length
  const meanX = (n - 1) / 2
  const meanY = mean(samples)
  let covariance = 0
  let variance = 0
  samples.forEach((y, x) => {
    covariance += (x - meanX) * (y - meanY)
    variance += (x - meanX) ** 2
  })
  return (covariance / variance) * 60
}

const fixed = (value, digits = 0) => (Number.isFinite(value) ? value.toFixed(digits) : '-')
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length

function print(name, r, idle) {
  const quarter = Math.max(1, Math.floor(r.pss.length / 4))
  const drift = mean(r.pss.slice(-quarter)) - mean(r.pss.slice(quarter, 2 * quarter))
  console.log([
    name.padEnd(8),
    String(r.rate).padStart(6),
    String(r.seconds).padStart(5),
    fixed(r.cpu).padStart(7),
    `${fixed(r.cpu / idle.cpu, 1)}x`.padStart(7),
    `${fixed(r.threads.main)}/${fixed(r.threads.worker)}/${fixed(r.threads.other)}`.padStart(16),
    fixed(r.idlePss).padStart(9),
    fixed(Math.max(...r.pss)).padStart(8),
    fixed(Math.max(...r.pss) - r.idlePss).padStart(8),
    fixed(drift).padStart(7),
    fixed(r.disconnect).padStart(9),
    `${fixed(r.disconnect / idle.disconnect, 1)}x`.padStart(7),
    fixed(r.stall).padStart(9),
    String(r.stalls).padStart(7),
    (r.received === undefined ? '-' : `${r.counted}/${r.received} (${r.countedBy})`).padStart(22),
    (r.catchUp === undefined ? '-' : fixed(r.catchUp, 2)).padStart(9),
    (r.dropped ? 'yes' : 'no').padStart(8),
    (r.capture ? `${r.capture.count}/${r.shownCount}${r.capture.inOrder ? '' : ' (out of order)'}` : '-').padStart(16),
  ].join(' '))
}

async function runScenarios() {
  const scenarios = [
    { rate: 1000, seconds: duration },
    { rate: 5000, seconds: burst, burstEnd: true },
  ]
  // Every scenario for each page in turn, so that a slower spell of the machine hits all alike.
  const results = pages.map(() => [])
  for (const settings of [{ rate: 1, seconds: idleSeconds }, ...scenarios]) {
    for (const [index, [, page]] of pages.entries()) results[index].push(await scenario(reports, page, settings))
  }
  console.log(`desktop window under load from the demo device (web process; idle = 1 msg/s, ${idleSeconds} s)`)
  console.log('page     rate/s  secs  CPU %  vs idle  main/worker/rest  PSS idle  PSS max  growth  drift  断开 ms  vs idle  stall ms  >50ms         counted/received  newest s  dropped  captured/counted')
  for (const [index, [name]] of pages.entries()) {
    const [idle, ...loaded] = results[index]
    for (const result of [idle, ...loaded]) print(name, result, idle)
  }
  console.log('main/worker/rest: CPU % of the page\'s main thread, its broker worker and the other threads (GC, JIT, IPC).')
  console.log('PSS in MiB: growth = max under load - idle page; drift = mean of the last quarter - mean of the second quarter.')
  console.log('stall: longest lateness of a 10 ms timer on the page (WebKit reports no long tasks). newest s: from the')
  console.log('burst\'s end until the newest message received is shown. dropped: the device dropped messages for a slow reader.')
  console.log('captured/counted: messages in the capture file after 断开 / the counter line\'s 已接收 + 已丢弃 then (the capture')
  console.log('saves what the live view drops); says when they are not 1…n in arrival order with the device\'s counter rising.')
}

const reports = await startReportServer()
try {
  if (soakSeconds !== null) {
    const runs = pages.map(([name, page]) => [name, page, program])
    if (baselineProgram) runs.push(['baseline program', pages[0][1], baselineProgram])
    for (const [name, page, executable] of runs) printSoak(name, await soak(reports, page, { rate: soakRate, seconds: soakSeconds, executable }))
  } else {
    await runScenarios()
  }
} finally {
  await reports.stop()
}
