// The data chart in Chromium against the scripted broker, and in the program's window: paths are
// chosen in the message inspector with "绘图", the legend tracks the newest values, series come
// and go, the span and the following of the newest point change as the user asks, and "导出 PNG"
// downloads the chart as an image of its own size.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { messageFrame, startBroker } from './support/broker.js'
import { connectKelmira, waitForConnected, waitForLogLines } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'
import { startFakeApi } from './support/fakeApi.js'
import { pageDriver, startPageWindow, windowReports } from './support/rabbitmqWindow.js'
import { palette } from '../src/chart/chartModel.js'

// A telemetry reading; `n` makes every value of it different from the one before.
const reading = (n) => JSON.stringify({
  counter: n,
  temperature: { value: 20 + n * 0.25, unit: '°C' },
  sensors: [{ temp: 1 }, { temp: 2 }, { temp: String(30 - n) }],
  ok: n % 2 === 0,
  ts: new Date(Date.UTC(2026, 11, 14, 2, 0, n)).toISOString(),
})

describe('the chart in Chromium', () => {
  let rig, server, api, browser, broker, page, peer, sent

  beforeAll(async () => {
    rig = await startChromiumRig()
    ;({ server, api, browser } = rig)
  })

  afterAll(() => rig?.stop())

  beforeEach(async () => {
    page = await browser.newPage()
    await page.goto(server.pageUrl)
    broker = await startBroker()
    await connectKelmira(page, api, { websocket: broker.url, topic: '/topic/chart' })
    peer = await broker.nextPeer()
    await waitForConnected(page)
    sent = 0
  })

  afterEach(async () => {
    await page?.close()
    await broker?.stop()
  })

  async function send(count) {
    for (let i = 0; i < count; i++) peer.send(messageFrame(reading(++sent)))
    await waitForLogLines(page, sent)
  }

  // Opens the newest message in the inspector and turns "绘图" on for each path.
  async function plot(...paths) {
    await page.locator('.log-entry').last().click()
    for (const path of paths) {
      await page.locator(`.message-inspector .json-line[data-path="${path}"] .plot-toggle`).click()
    }
  }

  const legendRows = () => page.locator('.chart-legend-row').evaluateAll((rows) => rows.map((row) => ({
    path: row.querySelector('.chart-path').textContent,
    last: row.querySelector('.chart-last').textContent,
    min: row.querySelector('.chart-min').textContent,
    max: row.querySelector('.chart-max').textContent,
  })))

  async function waitForLegend(expected) {
    await expect.poll(legendRows, { timeout: 10_000 }).toEqual(expected)
  }

  const shownRange = () => page.locator('.chart-plot').evaluate((plot) => ({
    following: plot.dataset.following === 'true',
    min: Number(plot.dataset.xMin),
    max: Number(plot.dataset.xMax),
  }))

  it('plots two paths chosen in the inspector over the whole recording and follows new messages', async () => {
    await send(3)
    expect(await page.locator('.chart-panel').count()).toBe(0)
    await plot('temperature.value', 'sensors[2].temp')
    // The boolean and the counter get the toggle too; the unit text does not.
    expect(await page.locator('.json-line[data-path="ok"] .plot-toggle').count()).toBe(1)
    expect(await page.locator('.json-line[data-path="temperature.unit"] .plot-toggle').count()).toBe(0)
    await waitForLegend([
      { path: 'temperature.value', last: '20.75', min: '20.25', max: '20.75' },
      { path: 'sensors[2].temp', last: '27', min: '27', max: '29' },
    ])
    await send(2)
    await waitForLegend([
      { path: 'temperature.value', last: '21.25', min: '20.25', max: '21.25' },
      { path: 'sensors[2].temp', last: '25', min: '25', max: '29' },
    ])
    expect(await page.locator('.json-line[data-path="temperature.value"] .plot-toggle').getAttribute('aria-pressed')).toBe('true')

    // A message without the paths leaves a gap: the last values stay those of the last number.
    peer.send(messageFrame('{"temperature":{"value":null},"sensors":"none"}'))
    sent++
    await waitForLogLines(page, sent)
    await send(0)
    await waitForLegend([
      { path: 'temperature.value', last: '21.25', min: '20.25', max: '21.25' },
      { path: 'sensors[2].temp', last: '25', min: '25', max: '29' },
    ])

    await page.locator('.chart-legend-row[data-path="sensors[2].temp"] .chart-remove').click()
    await waitForLegend([{ path: 'temperature.value', last: '21.25', min: '20.25', max: '21.25' }])
    await page.locator('.chart-legend-row .chart-remove').click()
    await page.locator('.chart-panel').waitFor({ state: 'detached' })
  })

  it('changes the span, stops following on a drag and follows again on "跟随最新"', async () => {
    await send(3)
    await plot('temperature.value')
    await page.locator('.chart-legend-row').waitFor()
    await expect.poll(async () => (await shownRange()).max - (await shownRange()).min).toBe(60_000)
    await page.locator('.chart-span label').filter({ hasText: /^5 分钟$/ }).click()
    await expect.poll(async () => (await shownRange()).max - (await shownRange()).min).toBe(300_000)
    const follow = page.locator('.chart-follow')
    expect(await follow.isDisabled()).toBe(true)

    const area = await page.locator('.chart-plot .u-over').boundingBox()
    await page.mouse.move(area.x + area.width * 0.2, area.y + area.height / 2)
    await page.mouse.down()
    await page.mouse.move(area.x + area.width * 0.6, area.y + area.height / 2, { steps: 5 })
    await page.mouse.up()
    // The drag's end stops following and narrows the range; the plot may show the two a frame apart.
    await expect.poll(async () => {
      const { following, min, max } = await shownRange()
      return !following && max - min < 300_000 * 0.5
    }).toBe(true)
    const fixed = await shownRange()
    expect(await follow.isDisabled()).toBe(false)
    await send(2)
    await page.waitForTimeout(100)
    expect(await shownRange()).toEqual(fixed)

    await follow.click()
    await expect.poll(async () => {
      const { following, min, max } = await shownRange()
      return following && max - min === 300_000
    }).toBe(true)
    const followed = await shownRange()
    expect(followed.max).toBeGreaterThan(fixed.max)
  })

  it('takes x from a time field chosen in the selector and counts the points that had none', async () => {
    await send(3)
    await plot('counter')
    await page.locator('.chart-time-field').click()
    await page.locator('.el-select-dropdown__item', { hasText: /^ts$/ }).click()
    await expect.poll(async () => (await shownRange()).max).toBe(Date.UTC(2026, 11, 14, 2, 0, 3))
    peer.send(messageFrame('{"counter":4,"ts":"not a time"}'))
    await expect.poll(() => page.locator('.chart-note').textContent(), { timeout: 10_000 }).toContain('1 个点')
  })

  it('exports the chart as a PNG image of its size, with the legend under the plot', async () => {
    await send(3)
    await plot('temperature.value', 'counter')
    await page.locator('.chart-legend-row').nth(1).waitFor()
    const canvas = await page.locator('.chart-plot canvas').evaluate((element) => ({
      width: element.width,
      height: element.height,
      cssWidth: element.getBoundingClientRect().width,
      cssHeight: element.getBoundingClientRect().height,
    }))
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chart-export').click()])
    expect(download.suggestedFilename()).toMatch(/^tessivane-device-1-\d{8}-\d{6}\.png$/)
    const png = await readStream(await download.createReadStream())
    expect(png.subarray(0, 8).toString('latin1')).toBe('\x89PNG\r\n\x1a\n')
    expect(png.readUInt32BE(16)).toBe(canvas.width)
    expect(png.readUInt32BE(20)).toBeGreaterThan(canvas.height)
    expect([canvas.width, canvas.height]).toEqual([Math.round(canvas.cssWidth), Math.round(canvas.cssHeight)])
    // Under the plot, each series' colour (its swatch) and dark text (its name and unit).
    const swatches = await page.locator('.chart-swatch').evaluateAll((nodes) => nodes.map((node) => getComputedStyle(node).backgroundColor))
    const below = await page.evaluate(async ({ bytes, top }) => {
      const image = await createImageBitmap(new Blob([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], { type: 'image/png' }))
      const canvas = new OffscreenCanvas(image.width, image.height)
      const context = canvas.getContext('2d')
      context.drawImage(image, 0, 0)
      const { data } = context.getImageData(0, top, image.width, image.height - top)
      const colours = new Set()
      for (let i = 0; i < data.length; i += 4) colours.add(`rgb(${data[i]}, ${data[i + 1]}, ${data[i + 2]})`)
      return [...colours]
    }, { bytes: png.toString('base64'), top: canvas.height })
    expect(swatches).toHaveLength(2)
    for (const colour of swatches) expect(below).toContain(colour)
    expect(below.some((colour) => colour.match(/\d+/g).every((channel) => Number(channel) < 100))).toBe(true)
  })
})

async function readStream(stream) {
  const chunks = []
  for await (const chunk of stream) chunks.push(chunk)
  return Buffer.concat(chunks)
}

describe('the chart in the program window', () => {
  let api, broker, program

  afterAll(async () => {
    await program?.stop()
    await broker?.stop()
    await api?.stop()
  }, 30_000)

  // In the window: connect, open the newest message, plot two paths over all messages, report the
  // legend.
  const steps = `async () => {
    await connectKelmira()
    await until(() => document.querySelectorAll('.log-entry').length >= 3)
    ;[...document.querySelectorAll('.log-entry')].at(-1).click()
    for (const path of config.paths) {
      (await until(() => document.querySelector('.json-line[data-path="' + path + '"] .plot-toggle'))).click()
    }
    // The whole recording across the plot's width.
    (await until(() => find('.chart-span .el-radio-button', '全部'))).click()
    for (;;) {
      const legend = [...document.querySelectorAll('.chart-legend-row .chart-path')].map((cell) => cell.textContent)
      report({ legend })
      await sleep(500)
    }
  }`

  // The newest report of the window's driver that satisfies `accept`.
  async function waitForReport(accept, timeoutMs) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const reports = windowReports(api)
      const failure = reports.find((report) => report.error)
      if (failure) throw new Error(`the window's driver failed: ${failure.error}`)
      const found = reports.findLast(accept)
      if (found) return found
      if (Date.now() > deadline) throw new Error(`no such report; last: ${JSON.stringify(reports.at(-1))}\n${program.output()}`)
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
  }

  it('draws the chosen series in their colours', async () => {
    broker = await startBroker()
    api = await startFakeApi({ allowOrigin: '*' })
    api.respond((request) => (request.url.startsWith('/report?')
      ? { status: 200, text: '' }
      : { status: 200, json: { code: 200, message: 'ok', data: { websocket: broker.url, topic: '/topic/chart' } } }))
    const paths = ['temperature.value', 'sensors[2].temp']
    program = await startPageWindow({ driverSource: pageDriver({ apiUrl: api.url, paths }, steps) })
    const peer = await broker.nextPeer(60_000)
    let n = 0
    const feed = setInterval(() => peer.send(messageFrame(reading(++n))), 100)
    try {
      await waitForReport((report) => report.legend?.length === 2, 60_000)
      await new Promise((resolve) => setTimeout(resolve, 1500))
      const shot = await program.screenshot()
      // The lines, not only the legend's swatches (a few dozen pixels each), are there.
      for (const colour of palette.slice(0, 2)) expect(pixelsNear(shot, colour)).toBeGreaterThan(400)
    } finally {
      clearInterval(feed)
    }
  }, 150_000)
})

// How many pixels of a screenshot show a #rrggbb colour drawn over white at half strength or more
// (lines are anti-aliased, so few pixels hold the colour itself): each channel must be the same
// mix of the colour and white.
function pixelsNear({ pixels }, colour) {
  const rgb = [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16))
  let count = 0
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    const strengths = rgb.map((c, k) => (255 - pixels[i + k]) / (255 - c))
    const low = Math.min(...strengths)
    if (low >= 0.5 && Math.max(...strengths) - low <= 0.15) count++
  }
  return count
}
