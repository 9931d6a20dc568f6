// The data window as a workbench, in Chromium against the scripted broker: the counter line, the
// filter, the message inspector, export through a download, and the log as before when nothing
// is set.
import dayjs from 'dayjs'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { messageFrame, startBroker } from './support/broker.js'
import {
  connectKelmira,
  logEvents,
  logLines,
  pressButton,
  waitForButton,
  waitForConnected,
  waitForLogLines,
  waitForToast,
} from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, server, api, browser, broker, page, peer

beforeAll(async () => {
  rig = await startChromiumRig()
  ;({ server, api, browser } = rig)
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin })
})

afterAll(() => rig?.stop())

beforeEach(async () => {
  broker = await startBroker()
  page = await browser.newPage()
  await page.goto(server.pageUrl)
  await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/device-1' })
  peer = await broker.nextPeer()
  await waitForConnected(page)
})

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = peer = undefined
})

const send = (body, headers = {}) => peer.send(messageFrame(body, { destination: '/topic/device-1', ...headers }))
const counters = () => page.locator('.counter-line .counter').allTextContents()
const filter = (text) => page.locator('.filter-input input').fill(text)
const entries = () => page.locator('.log-entry')

describe('with nothing set', () => {
  it('keeps the newest 200 entries as before and counts what arrived', async () => {
    const bodies = Array.from({ length: 250 }, (_, n) => `{"n":${n}}`)
    peer.send(bodies.map((body) => messageFrame(body)).join(''))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":249}'))
    // A burst shows its newest entries at once and the older ones when the stream pauses.
    await waitForLogLines(page, 200)
    const lines = await logLines(page)
    expect(lines).toHaveLength(200)
    expect(lines[0]).toBe('T {"n":50}')
    const bytes = bodies.reduce((sum, body) => sum + body.length, 0)
    await expect.poll(counters, { timeout: 5000 }).toEqual([
      '已接收 250 条', '50.0 条/秒', `${(bytes / 1024).toFixed(1)} KB`, '未显示 50 条',
    ])
    expect(await page.locator('.connection-badge').textContent()).toBe('已连接')
    expect(await page.locator('.message-inspector').count()).toBe(0)
    expect(await page.locator('.log-entry.is-selected, .log-entry.has-gap').count()).toBe(0)
  })

  it('scrolling up by hand stops following, and back at the end it follows again', async () => {
    peer.send(Array.from({ length: 120 }, (_, n) => messageFrame(`{"n":${n}}`)).join(''))
    await waitForLogLines(page, 120)
    const lock = page.locator('.log-button').nth(1)
    await page.locator('.log-container').hover()
    await page.mouse.wheel(0, -300)
    await expect.poll(() => lock.getAttribute('title')).toBe('跟随滚动')
    send('{"n":"held"}')
    await expect.poll(counters).toContain('暂停显示：1 条新消息')
    expect(await page.locator('.log-container').textContent()).not.toContain('held')
    await page.locator('.log-container').evaluate((e) => e.scrollTo(0, e.scrollHeight))
    await expect.poll(() => lock.getAttribute('title')).toBe('锁定滚动')
    send('{"n":"next"}')
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":"next"}'))
    expect(await page.locator('.log-container').textContent()).toContain('{"n":"held"}')
  })
})

// Only the user's own scrolling pauses the log: a change of its size moves the scroll offset too.
describe('following', () => {
  const lock = () => page.locator('.log-button').nth(1).getAttribute('title')
  const atEnd = () => page.locator('.log-container').evaluate((e) => e.scrollHeight - e.clientHeight - e.scrollTop <= 2)
  const flood = (tag) => peer.send(Array.from({ length: 120 }, (_, n) => messageFrame(`{"${tag}":${n}}`)).join(''))

  it('keeps following while the settings card folds and unfolds under a stream', async () => {
    flood('n')
    await waitForLogLines(page, 120)
    // Renders during the card's transition scroll to an end that has moved by the time their
    // scroll events come.
    let n = 0
    const stream = setInterval(() => send(`{"s":${n++}}`), 20)
    try {
      for (const hint of ['点击展开', '点击收起', '点击展开', '点击收起']) {
        await page.locator('.settings-header').click()
        await page.locator('.fold-hint', { hasText: hint }).waitFor()
        await page.waitForTimeout(500) // the transition, with renders in it
        expect(await lock()).toBe('锁定滚动')
      }
    } finally {
      clearInterval(stream)
    }
    send('{"last":1}')
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"last":1}'))
    expect(await atEnd()).toBe(true)
    expect((await counters()).join()).not.toContain('暂停显示')
  })

  it('starts following again with a new connection', async () => {
    flood('n')
    await waitForLogLines(page, 120)
    await page.locator('.log-container').hover()
    await page.mouse.wheel(0, -300)
    await expect.poll(lock).toBe('跟随滚动')
    await pressButton(page, '断开')
    await waitForButton(page, '连接')
    await pressButton(page, '连接')
    peer = await broker.nextPeer()
    await waitForConnected(page)
    expect(await lock()).toBe('锁定滚动')
    flood('m')
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"m":119}'))
    expect(await atEnd()).toBe(true)
  })
})

// "暂停" freezes the view; "继续" and the floating "N 条新消息 ↓" jump to the newest and follow.
describe('pause', () => {
  const pauseButton = () => page.locator('.pause-button')
  const float = () => page.locator('.new-messages')
  const atEnd = () => page.locator('.log-container').evaluate((e) => e.scrollHeight - e.clientHeight - e.scrollTop <= 2)

  it.each([
    ['继续', () => pauseButton().click()],
    ['N 条新消息 ↓', () => float().click()],
  ])('holds new messages back until %s, which shows the newest and follows again', async (_, resume) => {
    // A burst leaves older entries to be filled in above the paused view: that is no scroll back.
    peer.send(Array.from({ length: 250 }, (_, n) => messageFrame(`{"n":${n}}`)).join(''))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":249}'))
    await pauseButton().click()
    await waitForLogLines(page, 200) // filled in above, and still paused
    expect(await pauseButton().textContent()).toBe('继续')
    for (const n of [1, 2, 3]) send(`{"held":${n}}`)
    await float().filter({ hasText: '3 条新消息 ↓' }).waitFor({ timeout: 5000 })
    expect(await page.locator('.log-container').textContent()).not.toContain('held')

    await resume()
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"held":3}'))
    expect(await pauseButton().textContent()).toBe('暂停')
    expect(await float().count()).toBe(0)
    await expect.poll(atEnd).toBe(true)
    send('{"after":1}')
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"after":1}'))
    await expect.poll(atEnd).toBe(true)
  })
})

// The link's changes show between the messages, muted, whatever the filter; they are no messages.
describe('connection events', () => {
  it('shows connected, the lost link with its reason and the reconnection between the messages', async () => {
    send('{"n":1}')
    await waitForLogLines(page, 1)
    peer.close(1001, 'going away')
    peer = await broker.nextPeer(15_000)
    await waitForConnected(page)
    send('{"n":2}')
    await waitForLogLines(page, 2)
    expect(await logEvents(page)).toEqual([
      'T ── 已连接 ──',
      'T ── 连接中断：连接被关闭（代码 1001，going away） ──',
      'T ── 已重连（中断 5 秒） ──',
    ])
    const texts = await page.locator('.log-container > div').allInnerTexts()
    expect(texts.map((text) => text.includes('{"n":') ? 'message' : 'event')).toEqual(['event', 'message', 'event', 'event', 'message'])
    expect(await page.locator('.link-event').first().evaluate((node) => getComputedStyle(node).color)).not.toBe(
      await entries().first().evaluate((node) => getComputedStyle(node).color),
    )
    await expect.poll(counters).toContain('已接收 2 条')

    await filter('"n":2')
    await expect.poll(() => logLines(page)).toEqual(['T {"n":2}'])
    expect(await logEvents(page)).toHaveLength(3)
  })
})

// "紧凑": one line per message, so that many fit on a small screen; the inspector shows it whole.
describe('compact log', () => {
  // The entries whose box lies wholly inside the log's visible area.
  const visibleEntries = () => page.locator('.log-container').evaluate((log) => {
    const area = log.getBoundingClientRect()
    return Array.from(log.children).filter((entry) => {
      const box = entry.getBoundingClientRect()
      return box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5
    }).length
  })

  it('fits 40 and more one-line messages at 1366×768, naming destinations once there are several', async () => {
    await page.setViewportSize({ width: 1366, height: 768 })
    await page.locator('.settings-header').click() // the settings card folded, as once connected
    await page.locator('.fold-hint', { hasText: '点击展开' }).waitFor()
    const pretty = (n) => JSON.stringify({ n, sensors: { temp: 21.5, note: 'x'.repeat(300) } }, null, 2)
    peer.send(Array.from({ length: 80 }, (_, n) => messageFrame(pretty(n))).join(''))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.includes('"n": 79'))
    expect(await visibleEntries()).toBeLessThan(10) // in full, a message takes many lines

    await page.locator('.compact-toggle').click()
    await expect.poll(visibleEntries).toBeGreaterThanOrEqual(40)
    const last = entries().last()
    expect(await last.innerText()).toMatch(/^\[\d\d:\d\d:\d\d\.\d{3}\] \{ "n": 79, "sensors": \{ "temp": 21\.5, "note": "x+/)
    const box = await last.boundingBox()
    const lineHeight = await page.locator('.log-container').evaluate((log) => parseFloat(getComputedStyle(log).lineHeight))
    expect(box.height).toBeLessThanOrEqual(lineHeight + 1) // one line, cut at the width
    expect(await last.evaluate((entry) => entry.scrollWidth > entry.clientWidth)).toBe(true)

    peer.send(messageFrame('{"other":1}', { destination: '/topic/device-1/status' }))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"other":1}'))
    expect(await entries().last().innerText()).toMatch(/^\[[\d:.]+\] \/topic\/device-1\/status \{"other":1\}$/)
    expect(await entries().first().locator('.log-destination').textContent()).toBe('/topic/t') // the broker's default

    // The inspector shows the message whole.
    await entries().nth(-2).click()
    await page.locator('.message-inspector').waitFor()
    expect(await page.locator('.message-inspector').textContent()).toContain('x'.repeat(300))

    await page.locator('.compact-toggle').click()
    await expect.poll(visibleEntries).toBeLessThan(40)
    expect(await entries().nth(-2).innerText()).toMatch(/^\[\d{4}-\d\d-\d\d [\d:.]+\] \{\n  "n": 79,/)
  })
})

describe('filter', () => {
  beforeEach(async () => {
    send('{"temp":21.5,"kind":"reading"}')
    send('ALARM: door open')
    send('{"temp":23.1,"kind":"reading"}', { destination: '/topic/alarm-room' })
    send('plain')
    await waitForLogLines(page, 4)
  })

  it('shows the matching messages by text or regular expression, and new ones only if they match', async () => {
    await filter('alarm')
    await expect.poll(() => logLines(page)).toEqual(['T ALARM: door open', 'T {"temp":23.1,"kind":"reading"}'])
    await filter('/temp":2[13]\\.\\d/')
    await expect.poll(() => logLines(page)).toEqual(['T {"temp":21.5,"kind":"reading"}', 'T {"temp":23.1,"kind":"reading"}'])
    send('{"temp":21.9}')
    send('{"humidity":40}')
    await expect.poll(() => logLines(page)).toEqual([
      'T {"temp":21.5,"kind":"reading"}', 'T {"temp":23.1,"kind":"reading"}', 'T {"temp":21.9}',
    ])
    await expect.poll(counters).toContain('未显示 3 条')
    await filter('/^alarm/i')
    await expect.poll(() => logLines(page)).toEqual(['T ALARM: door open'])
  })

  it('marks an invalid regular expression and filters nothing; Escape clears the filter', async () => {
    await filter('plain')
    await expect.poll(() => logLines(page)).toEqual(['T plain'])
    await filter('/(/')
    await expect.poll(() => page.locator('.filter-error').textContent()).toBe('正则表达式无效')
    expect(await page.locator('.filter-input.is-error').count()).toBe(1)
    await expect.poll(() => logLines(page).then((lines) => lines.length)).toBe(4)
    await filter('door')
    await expect.poll(() => logLines(page)).toEqual(['T ALARM: door open'])
    await page.locator('.filter-input input').press('Escape')
    expect(await page.locator('.filter-input input').inputValue()).toBe('')
    await expect.poll(() => logLines(page).then((lines) => lines.length)).toBe(4)
    expect(await page.locator('.filter-error').count()).toBe(0)
  })
})

describe('message inspector', () => {
  const nested = '{"device":"probe-7","sensors":[{"id":"a","temp":20.5},{"id":"b","temp":22},{"id":"c","temp":23.5}],"meta":{"a.b":"dotted","id":18446744073709551615}}'

  it('shows a nested JSON message as a tree that folds, and copies path, value and message', async () => {
    send('first')
    send(nested, { 'message-id': 'm-42', 'content-type': 'application/json' })
    send('last')
    await waitForLogLines(page, 3)
    await entries().nth(1).click()
    const inspector = page.locator('.message-inspector')
    await inspector.waitFor()
    expect(await inspector.locator('.inspector-title').textContent()).toBe('消息详情')
    expect(await entries().nth(1).getAttribute('class')).toContain('is-selected')
    const summary = await inspector.locator('.inspector-summary tr').allInnerTexts()
    expect(summary.slice(1)).toEqual(['方向\tin（已接收）', '目的地\t/topic/device-1', 'message-id\tm-42', `大小\t${nested.length} B（${nested.length} 字节）`])
    expect(await inspector.locator('.inspector-headers th').allTextContents()).toEqual(
      ['subscription', 'destination', 'message-id', 'content-type'],
    )
    const tree = inspector.locator('.json-tree')
    // Two spaces of indentation per level, after the fold toggle's column.
    expect((await tree.innerText()).split('\n').slice(0, 5)).toEqual([
      '▾{', '  "device": "probe-7",', '▾  "sensors": [', '▾    {', '      "id": "a",',
    ])
    expect(await tree.innerText()).toContain('"id": 18446744073709551615')

    await tree.locator('.json-line[data-path="sensors"] .json-toggle').click()
    expect(await tree.locator('.json-line[data-path="sensors"]').innerText()).toBe('▸  "sensors": […], 3 个元素')
    expect(await tree.locator('.json-line[data-path="sensors[2].temp"]').count()).toBe(0)
    await tree.locator('.json-line[data-path="sensors"] .json-toggle').click()

    await tree.locator('.json-line[data-path="sensors[2].temp"]').click()
    await inspector.getByRole('button', { name: '复制路径' }).click()
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('sensors[2].temp')
    await inspector.getByRole('button', { name: '复制值' }).click()
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('23.5')
    await tree.locator('.json-line[data-path=\'meta["a.b"]\']').click()
    await inspector.getByRole('button', { name: '复制路径' }).click()
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('meta["a.b"]')
    await inspector.getByRole('button', { name: '复制消息' }).click()
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(nested)
  })

  it('moves with Up and Down, follows its message out of the view, and closes on Escape', async () => {
    send('one')
    send('two')
    await waitForLogLines(page, 2)
    await entries().nth(1).click()
    await page.keyboard.press('ArrowUp')
    await expect.poll(() => page.locator('.inspector-text').textContent()).toBe('one')
    expect(await entries().nth(0).getAttribute('class')).toContain('is-selected')
    await page.keyboard.press('ArrowDown')
    await expect.poll(() => page.locator('.inspector-text').textContent()).toBe('two')

    await entries().nth(0).click()
    peer.send(Array.from({ length: 200 }, (_, n) => messageFrame(`{"n":${n}}`)).join(''))
    await page.waitForFunction(() => document.querySelector('.log-container').textContent.endsWith('{"n":199}'))
    expect(await page.locator('.log-container').textContent()).not.toContain('] one')
    expect(await page.locator('.inspector-text').textContent()).toBe('one')
    await page.keyboard.press('Escape')
    expect(await page.locator('.message-inspector').count()).toBe(0)
  })
  it('shows the head of a 16 MB body and a button, and the whole body once asked', async () => {
    const body = `[${Array.from({ length: 540_000 }, (_, n) => `{"n":${n},"note":"reading"}`).join(',')}]`
    expect(body.length).toBeGreaterThan(16_000_000) // one byte a character
    send(body)
    const entry = entries().filter({ hasText: `…（已截断，共 ${body.length} 字节）` })
    await entry.waitFor({ timeout: 60_000 })
    await entry.click()
    const inspector = page.locator('.message-inspector')
    await inspector.locator('.inspector-head[data-complete="true"]').waitFor({ timeout: 30_000 })
    const head = await inspector.locator('.inspector-head').evaluate((element) => element.textContent)
    expect(head.length).toBeLessThanOrEqual(64 * 1024)
    expect(head.length).toBeGreaterThan(60 * 1024)
    expect(body.startsWith(head)).toBe(true)
    expect(await inspector.locator('.json-tree').count()).toBe(0)
    expect(await inspector.locator('.inspector-truncated-size').textContent()).toBe(`…（已截断，共 ${body.length} 字节）`)

    await inspector.getByRole('button', { name: `显示全部（${body.length} 字节）` }).click()
    const whole = inspector.locator('.inspector-whole')
    await whole.and(page.locator('[data-complete="true"]')).waitFor({ timeout: 60_000 })
    const shown = await whole.evaluate((element) => {
      const text = element.textContent
      return { length: text.length, start: text.slice(0, 100), end: text.slice(-100) }
    })
    expect(shown).toEqual({ length: body.length, start: body.slice(0, 100), end: body.slice(-100) })
    expect(await inspector.locator('.show-whole').count()).toBe(0)
  }, 150_000)

  it('lays out the head of a cut body by pieces, each as tall before it is laid out as after', async () => {
    send(`[${Array.from({ length: 30_000 }, (_, n) => `{"n":${n},"note":"reading"}`).join(',')}]`)
    await page.locator('.log-entry .log-truncated').waitFor()
    const heights = () => page.locator('.log-piece').evaluateAll((pieces) => pieces.map((piece) => piece.getBoundingClientRect().height))
    const before = await heights()
    expect(before.length).toBe(8)
    // Scrolled up through the head, a piece at a time, each laid out as it comes near the screen.
    await page.locator('.log-container').evaluate(async (log) => {
      for (const piece of [...log.querySelectorAll('.log-piece')].reverse()) {
        piece.scrollIntoView()
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
      }
    })
    // The first piece also holds the time, and the last the rest of the head. Within a pixel: line
    // boxes round to a fraction of one.
    const after = await heights()
    expect(after.slice(1, -1).map((height, index) => Math.round(height - before[index + 1]))).toEqual([0, 0, 0, 0, 0, 0])
  })

  it('keeps Up, Down and Escape working after a click in the inspector', async () => {
    send('{"a":1}')
    send('{"b":2}')
    await waitForLogLines(page, 2)
    await entries().nth(1).click()
    const shownKey = () => page.locator('.message-inspector .json-line[data-path]').last().getAttribute('data-path')
    for (const [key, shown] of [['ArrowUp', 'a'], ['ArrowDown', 'b']]) {
      await page.locator('.message-inspector .json-line[data-path]').last().click()
      await page.keyboard.press(key)
      await expect.poll(shownKey).toBe(shown)
    }
    await page.locator('.message-inspector .json-line').last().click()
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.message-inspector').count()).toBe(0)
  })
})

// The inspector and the exporter load on first use; a page server that no longer has their files
// (stopped, or serving another build) must not leave a silent blank.
describe('a part that cannot load', () => {
  it('says so in a toast, and the log carries on', async () => {
    await page.route(/\/assets\/(MessageInspector|exporter)\.[0-9a-f]{8}\.(js|css)$/, (route) => route.abort())
    send('{"n":1}')
    await waitForLogLines(page, 1)
    await entries().first().click()
    await waitForToast(page, '消息详情加载失败：')
    expect(await page.locator('.message-inspector').count()).toBe(0)
    await page.locator('.export-menu button', { hasText: '导出' }).first().click()
    await waitForToast(page, '导出失败：')
    send('{"n":2}')
    await waitForLogLines(page, 2)
    expect(await page.locator('.export-menu button', { hasText: '导出' }).first().isDisabled()).toBe(false)
  })
})

describe('export', () => {
  // The arrival times as the log shows them, written as the export writes them.
  async function arrivalTimes() {
    const stamps = await entries().evaluateAll((nodes) => nodes.map((node) => node.textContent.slice(1, 24)))
    return stamps.map((stamp) => dayjs(stamp).format('YYYY-MM-DDTHH:mm:ss.SSSZ'))
  }

  async function download(action) {
    const [file] = await Promise.all([page.waitForEvent('download'), action()])
    const chunks = []
    for await (const chunk of await file.createReadStream()) chunks.push(chunk)
    return { name: file.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') }
  }

  it('saves the recording, or what the filter lets through, as JSON Lines and CSV', async () => {
    send('{"sensors":[{"temp":21.5}],"id":9007199254740993}', { 'message-id': 'a' })
    send('not json, "quoted"', { 'message-id': 'b' })
    send('{"sensors":[{"temp":22}],"note":"x,y","ok":true}', { 'message-id': 'c' })
    await waitForLogLines(page, 3)
    const time = await arrivalTimes()
    const headers = (id) => `{"subscription":"sub-0","destination":"/topic/device-1","message-id":"${id}"}`

    const jsonl = await download(() => page.locator('.export-menu button', { hasText: '导出' }).first().click())
    expect(jsonl.name).toMatch(/^tessivane-device-1-\d{8}-\d{6}\.jsonl$/)
    expect(jsonl.text).toBe([
      `{"time":"${time[0]}","direction":"in","destination":"/topic/device-1","headers":${headers('a')},"body":{"sensors":[{"temp":21.5}],"id":9007199254740993}}`,
      `{"time":"${time[1]}","direction":"in","destination":"/topic/device-1","headers":${headers('b')},"body":"not json, \\"quoted\\""}`,
      `{"time":"${time[2]}","direction":"in","destination":"/topic/device-1","headers":${headers('c')},"body":{"sensors":[{"temp":22}],"note":"x,y","ok":true}}`,
      '',
    ].join('\n'))
    await waitForToast(page, '已导出 3 条消息')

    const exportCsv = () => download(async () => {
      await page.locator('.export-menu .el-dropdown__caret-button').click()
      await page.locator('.el-dropdown-menu__item', { hasText: '导出 CSV' }).click()
    })
    // Booleans are columns, a body that is not JSON goes whole into "body", and the byte-order mark
    // comes first so that spreadsheet programs read the file as UTF-8.
    const csv = await exportCsv()
    expect(csv.name).toMatch(/^tessivane-device-1-\d{8}-\d{6}\.csv$/)
    expect(csv.text).toBe('\uFEFF' + [
      'time,direction,destination,sensors[0].temp,id,body,note,ok',
      `${time[0]},in,/topic/device-1,21.5,9007199254740993,,,`,
      `${time[1]},in,/topic/device-1,,,"not json, ""quoted""",,`,
      `${time[2]},in,/topic/device-1,22,,,"x,y",true`,
      '',
    ].join('\r\n'))
    await waitForToast(page, '已导出 3 条消息')

    await filter('sensors')
    await expect.poll(() => logLines(page).then((lines) => lines.length)).toBe(2)
    const filtered = await exportCsv()
    expect(filtered.text).toBe('\uFEFF' + [
      'time,direction,destination,sensors[0].temp,id,note,ok',
      `${time[0]},in,/topic/device-1,21.5,9007199254740993,,`,
      `${time[2]},in,/topic/device-1,22,,"x,y",true`,
      '',
    ].join('\r\n'))
    await waitForToast(page, '已导出 2 条消息')
  })
  it('takes its keys from anywhere on the page: Control+F filters, Control+E exports, Control+L clears', async () => {
    send('{"t":1}')
    send('{"t":2}')
    send('{"t":3}')
    await waitForLogLines(page, 3)
    await page.locator('.settings-header').click() // the focus is outside the data window
    await page.keyboard.press('Control+f')
    expect(await page.evaluate(() => document.activeElement.closest('.filter-input') !== null)).toBe(true)
    await page.keyboard.type('"t":2')
    await page.waitForFunction(() => document.querySelectorAll('.log-entry').length === 1)

    await page.locator('.settings-header').click()
    const filtered = await download(() => page.keyboard.press('Control+e'))
    expect(filtered.name).toMatch(/\.jsonl$/)
    expect(filtered.text.trim().split('\n').map((line) => JSON.parse(line).body)).toEqual([{ t: 2 }])

    await page.keyboard.press('Control+l')
    await page.waitForFunction(() => document.querySelectorAll('.log-entry').length === 0)
    await filter('')
    expect(await entries().count()).toBe(0) // the recording went with the log, as with the button
  })

  it('lists the shortcuts in "快捷键" on F1', async () => {
    await page.keyboard.press('F1')
    const help = page.locator('.shortcut-help')
    await help.waitFor()
    expect(await help.locator('.el-dialog__title').textContent()).toBe('快捷键')
    const rows = await help.locator('tr').allInnerTexts()
    for (const keys of ['Ctrl+F', 'Ctrl+E', 'Ctrl+L', 'Ctrl+Enter', 'F1']) {
      expect(rows.some((row) => row.startsWith(keys))).toBe(true)
    }
  })
})
