// The settings card in Chromium, loaded from the real page server: initial state and layout,
// parameter tests against a fake Kelmira API and an intercepted Orvessa address, the toasts, and
// the settings locked while the data window reports a connection.
import { createServer } from 'node:net'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { FALLBACK_ORVESSA_ADDRESS } from '../src/config.js'
import { launchBrowser, routeJson } from './support/browser.js'
import { startBroker } from './support/broker.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, server, api, broker, browser
let page, orvessaRequests, orvessaReply, consoleLines

beforeAll(async () => {
  rig = await startChromiumRig()
  ;({ server, api, browser } = rig)
  broker = await startBroker()
})

afterAll(async () => {
  await broker?.stop()
  await rig?.stop()
})

beforeEach(async () => {
  api.requests.length = 0
  orvessaReply = { status: 500, text: 'no reply set' }
  page = await browser.newPage()
  consoleLines = []
  page.on('console', (message) => consoleLines.push(message.text()))
  orvessaRequests = await routeJson(page, `${FALLBACK_ORVESSA_ADDRESS}/**`, () => orvessaReply, {
    allowOrigin: server.origin,
  })
  await page.goto(server.pageUrl)
  await page.getByText('调试参数设置').waitFor()
})

afterEach(async () => {
  await page?.close()
})

const field = (label) => page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input')
const button = (text) => page.locator('.settings-form button', { hasText: text })
const resultRows = () =>
  page.locator('.results-panel .el-form-item').evaluateAll((rows) =>
    rows.map((row) => [
      row.querySelector('.el-form-item__label').textContent,
      row.querySelector('.el-form-item__content').textContent,
    ]),
  )
const toastTexts = () => page.locator('.el-message').allTextContents()

async function chooseKelmira() {
  await page.locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
}

describe('page shell', () => {
  it('loads with the document head in order and every reference relative', async () => {
    expect(await page.title()).toBe('Tessivane')
    const head = await page.evaluate(() =>
      [...document.head.children].map((e) =>
        [e.tagName, e.getAttribute('charset') ?? e.getAttribute('rel') ?? e.getAttribute('name') ?? e.getAttribute('type') ?? '',
          e.getAttribute('href') ?? e.getAttribute('src') ?? e.getAttribute('content') ?? e.textContent].join(' '),
      ),
    )
    expect(head.map((line) => line.replace(/\.[0-9a-f]{8}\./, '.HASH.'))).toEqual([
      'META UTF-8 ',
      'LINK icon ./favicon.ico',
      'META viewport width=device-width, initial-scale=1.0',
      'TITLE  Tessivane',
      'SCRIPT module ./assets/index.HASH.js',
      'LINK stylesheet ./assets/index.HASH.css',
    ])
    const favicon = await page.request.get(new URL('favicon.ico', server.pageUrl).href)
    expect(favicon.status()).toBe(200)
    expect((await favicon.body()).length).toBe(4286)
  })

  it('starts on Orvessa with empty fields, an empty panel and the data window below', async () => {
    expect(await page.locator('.el-radio.is-checked').textContent()).toBe('Orvessa云平台')
    expect(await page.locator('.settings-form .el-form-item__label').allTextContents()).toEqual([
      '目标平台', 'App ID', 'App Secret', '设备UUID',
    ])
    for (const label of ['App ID', 'App Secret', '设备UUID']) expect(await field(label).inputValue()).toBe('')
    expect(await resultRows()).toEqual([])
    expect(await button('连接').isVisible()).toBe(true)
    expect(await button('断开').count()).toBe(0)
    for (const icon of ['charging-station', 'plug']) {
      expect(await page.locator(`.settings-form svg[data-icon=${icon}]`).count()).toBe(1)
    }
    expect(await page.locator('.el-card__header', { hasText: '数据窗口' }).isVisible()).toBe(true)
  })

  it('loads unchanged from another base path, every reference being relative', async () => {
    const elsewhere = `${server.origin}/elsewhere/deeper/`
    await page.route(`${server.pageUrl}**`, (route) => route.abort())
    await page.route(`${elsewhere}**`, async (route) => {
      const url = route.request().url().replace(elsewhere, server.pageUrl)
      await route.fulfill({ response: await route.fetch({ url }) })
    })
    await page.goto(elsewhere)
    await page.getByText('调试参数设置').waitFor()
    expect(await page.locator('.el-main').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(237, 240, 245)')
    expect(await page.locator('.settings-form svg[data-icon=plug]').count()).toBe(1)
  })

  it('colours highlighted text with the Atom One Dark theme', async () => {
    const colours = await page.evaluate(() => {
      const block = document.createElement('pre')
      block.className = 'hljs'
      block.innerHTML = ['attr', 'number', 'string', 'keyword', 'comment', 'punctuation']
        .map((kind) => `<span class="hljs-${kind}">x</span>`)
        .join('')
      document.body.append(block)
      const look = (e) => `${getComputedStyle(e).color} ${getComputedStyle(e).fontStyle}`
      return Object.fromEntries([
        ['block', `${look(block)} on ${getComputedStyle(block).backgroundColor}`],
        ...[...block.children].map((span) => [span.className, look(span)]),
      ])
    })
    expect(colours).toEqual({
      block: 'rgb(171, 178, 191) normal on rgb(40, 44, 52)',
      'hljs-attr': 'rgb(209, 154, 102) normal',
      'hljs-number': 'rgb(209, 154, 102) normal',
      'hljs-string': 'rgb(152, 195, 121) normal',
      'hljs-keyword': 'rgb(198, 120, 221) normal',
      'hljs-comment': 'rgb(92, 99, 112) italic',
      'hljs-punctuation': 'rgb(171, 178, 191) normal',
    })
  })

  it.each([
    { width: 1536, height: 960 },
    { width: 1280, height: 800 },
  ])('gives the data window the height below the settings card at $width x $height', async (size) => {
    await page.setViewportSize(size)
    const bottomGap = async () => {
      const box = await page.locator('.data-window').boundingBox()
      return size.height - (box.y + box.height)
    }
    const heightOf = async () => (await page.locator('.data-window').boundingBox()).height
    // 20 px of main-area padding plus the card's own 10 px bottom margin, hidden by the row.
    expect(await bottomGap()).toBeGreaterThanOrEqual(18)
    expect(await bottomGap()).toBeLessThanOrEqual(32)
    const unfolded = await heightOf()
    const headerX = async () => (await page.locator('.settings-header').boundingBox()).x
    const unfoldedHeaderX = await headerX()

    await button('参数测试').focus() // a focused control inside the folding body must not shift the card
    await page.locator('.settings-header').click()
    await expect.poll(() => page.locator('.settings-header').textContent()).toContain('(点击展开)')
    await expect.poll(heightOf, { timeout: 3000 }).toBeGreaterThan(unfolded + 150)
    expect(await bottomGap()).toBeLessThanOrEqual(32)
    expect(await headerX()).toBe(unfoldedHeaderX)

    await page.locator('.settings-header').click()
    await expect.poll(heightOf, { timeout: 3000 }).toBeCloseTo(unfolded, 0)
  })

  it('shows toasts 20 px from the top, 16 px apart, as text, and closes them all on Escape', async () => {
    await button('参数测试').click()
    await button('参数测试').click()
    await expect.poll(() => page.locator('.el-message').count()).toBe(2)
    await page.waitForTimeout(500) // let the toolkit's entry transition settle
    const [first, second] = await page.locator('.el-message').evaluateAll((all) =>
      all.map((element) => element.getBoundingClientRect().toJSON()),
    )
    expect(first.top).toBeCloseTo(20, 0)
    expect(second.top - first.bottom).toBeCloseTo(16, 0)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.el-message').count(), { timeout: 1500 }).toBe(0)
  })
})

describe('parameter test', () => {
  const orvessaData = { websocket: 'ws://127.0.0.1:1/ws', topic: '/topic/dev-1', clientid: 'client-7', token: 'stomp-tk' }

  it('passes for Orvessa through the fixed address and masks the secret in the panel', async () => {
    orvessaReply = { status: 200, json: { code: 200, data: orvessaData } }
    await field('App ID').fill('app 1')
    await field('App Secret').fill('s[e]cret')
    await field('设备UUID').fill('dev-1')
    await button('参数测试').click()
    await expect.poll(toastTexts).toContain('参数测试通过')

    expect(orvessaRequests.map((r) => [r.method, r.url])).toEqual([
      ['GET', `${FALLBACK_ORVESSA_ADDRESS}/device/websocket?app_id=app+1&app_secret=s[e]cret&uuid=dev-1`],
    ])
    expect(await resultRows()).toEqual([
      ['API地址', `${FALLBACK_ORVESSA_ADDRESS}/device/websocket?app_id=app+1&app_secret=******&uuid=dev-1`],
      ['WebSocket地址', orvessaData.websocket],
      ['STOMP Topic', orvessaData.topic],
      ['STOMP Token', orvessaData.token],
      ['STOMP Client ID', orvessaData.clientid],
    ])
    expect(await page.locator('body').textContent()).not.toContain('s[e]cret')
  })

  it('asks the Kelmira API with its own query first and only the Accept header', async () => {
    api.respond({ status: 200, json: { code: 200, data: { ...orvessaData, topic: '/k/dev' } } })
    await chooseKelmira()
    await field('目标地址').fill(`${api.url}/base?site=a#frag`)
    await field('用户令牌').fill('tö ken')
    await field('设备UUID').fill('   ')
    await button('参数测试').click()
    await expect.poll(toastTexts).toContain('参数测试通过')

    expect(api.requests.map((r) => [r.method, r.url])).toEqual([
      ['GET', '/base/api/kelmira/websocket?site=a&token=t%C3%B6+ken&uuid=+++'],
    ])
    const { headers } = api.requests[0]
    expect(headers.accept).toBe('application/json, text/plain, */*')
    expect(headers.origin).toBe(server.origin)
    for (const absent of ['content-type', 'cookie', 'authorization', 'x-requested-with', 'x-xsrf-token']) {
      expect(headers).not.toHaveProperty(absent)
    }
    expect(await resultRows()).toEqual([
      ['API地址', `${api.url}/base/api/kelmira/websocket?token=******&uuid=+++#frag`],
      ['WebSocket地址', orvessaData.websocket],
      ['STOMP Topic', '/k/dev'],
    ])
  })

  it.each([
    {
      name: 'an HTTP error status',
      reply: { status: 500, json: { code: 200, data: {} } },
      toast: '请求失败，请检查参数',
      reason: 'HTTP 状态 500 Internal Server Error',
    },
    {
      name: 'an API error whose message holds markup',
      reply: { status: 200, json: { code: 401, message: '<b id="injected">令牌无效</b>' } },
      toast: '服务器返回错误：<b id="injected">令牌无效</b>',
      reason: '平台返回错误（code 401）：<b id="injected">令牌无效</b>',
    },
  ])('shows $name as an error toast in plain text, keeps the address row and says why', async ({ reply, toast, reason }) => {
    api.respond(reply)
    await chooseKelmira()
    await field('目标地址').fill(api.url)
    await field('用户令牌').fill('secret-token')
    await field('设备UUID').fill('dev')
    await button('参数测试').click()
    await expect.poll(toastTexts).toEqual([toast])
    expect(await page.locator('.el-message .el-message__icon').count()).toBe(1)
    expect(await page.locator('#injected').count()).toBe(0)
    expect(await resultRows()).toEqual([
      ['API地址', `${api.url}/api/kelmira/websocket?token=******&uuid=dev`],
      ['错误', reason],
    ])
    for (const line of consoleLines) expect(line).not.toContain('secret-token')
  })

  it('says the server could not be reached when nothing listens at the address', async () => {
    await chooseKelmira()
    await field('目标地址').fill('http://127.0.0.1:1')
    await field('用户令牌').fill('tok')
    await field('设备UUID').fill('dev')
    await button('参数测试').click()
    await expect.poll(toastTexts).toEqual(['请求失败，请检查参数'])
    expect((await resultRows()).at(-1)).toEqual(['错误', '无法连接到服务器（连接被拒绝、超时、域名无法解析或跨域访问被拒绝）'])
  })

  describe('against a platform that takes the request and never answers', () => {
    // Playwright's fake clock belongs to the browser context and reaches every page opened in it
    // later, so these cases get a browser of their own.
    let clockBrowser, silent, held
    beforeAll(async () => {
      clockBrowser = await launchBrowser()
    })
    afterAll(async () => {
      await clockBrowser?.stop()
    })
    beforeEach(async () => {
      await page.close()
      page = await clockBrowser.newPage()
      await page.goto(server.pageUrl)
      await page.getByText('调试参数设置').waitFor()
      held = []
      silent = createServer((socket) => held.push(socket))
      await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve))
      await chooseKelmira()
      await field('目标地址').fill(`http://127.0.0.1:${silent.address().port}`)
      await field('用户令牌').fill('tok')
      await field('设备UUID').fill('dev')
    })
    afterEach(async () => {
      held.forEach((socket) => socket.destroy())
      await new Promise((resolve) => silent.close(resolve))
    })

    it('gives up after 15 s with the time-out toast, and 参数测试 works again', async () => {
      await page.clock.install()
      await page.clock.pauseAt(Date.now() + 1000)
      await button('参数测试').click()
      await expect.poll(() => held.length).toBe(1)
      await expect.poll(() => button('取消').count()).toBe(1)
      await page.clock.runFor(14_900)
      expect(await toastTexts()).toEqual([])
      await page.clock.runFor(200)
      await expect.poll(toastTexts).toEqual(['参数测试失败：请求超时（15 秒）'])
      expect(await button('取消').count()).toBe(0)
      expect(await button('参数测试').isEnabled()).toBe(true)
      await button('参数测试').click()
      await expect.poll(() => held.length).toBe(2)
    })

    it('取消 ends the test at once, without an error toast', async () => {
      await button('连接').click()
      await expect.poll(() => held.length).toBe(1)
      await button('取消').click()
      await expect.poll(() => button('取消').count()).toBe(0)
      expect(await button('参数测试').isEnabled()).toBe(true)
      expect(await button('连接').isEnabled()).toBe(true)
      expect(await page.locator('.connection-badge').textContent()).toBe('未连接')
      await page.waitForTimeout(500)
      expect(await toastTexts()).toEqual([])
    })
  })

  it('names the first missing input and sends nothing', async () => {
    await chooseKelmira()
    await button('参数测试').click()
    await expect.poll(toastTexts).toEqual(['请输入目标地址'])
    expect(api.requests).toEqual([])
  })
})

describe('while connected', () => {
  async function connectThroughKelmira() {
    api.respond({ status: 200, json: { code: 200, data: { websocket: broker.url, topic: '/topic/dev' } } })
    await chooseKelmira()
    await field('目标地址').fill(api.url)
    await field('用户令牌').fill('tok')
    await field('设备UUID').fill('dev')
    await button('连接').click()
    await page.locator('.connection-badge', { hasText: '已连接' }).waitFor({ timeout: 10_000 })
  }

  it('locks the inputs and the test button while connected, and frees them at 断开, as its DISCONNECT goes out', async () => {
    broker.frames.length = 0
    await connectThroughKelmira()

    for (const input of await page.locator('.settings-form input').all()) expect(await input.isDisabled()).toBe(true)
    expect(await button('参数测试').isDisabled()).toBe(true)
    expect(await button('连接').count()).toBe(0)
    expect(await button('断开').isEnabled()).toBe(true)

    await button('断开').click()
    await button('连接').waitFor({ timeout: 10_000 })
    for (const input of await page.locator('.settings-form input').all()) expect(await input.isEnabled()).toBe(true)
    await expect.poll(() => broker.frames.map((f) => f.command)).toEqual(['CONNECT', 'SUBSCRIBE', 'DISCONNECT'])
  })

  it('returns to the initial state on a reload', async () => {
    await connectThroughKelmira()
    await page.reload()
    await page.getByText('调试参数设置').waitFor()
    expect(await page.locator('.el-radio.is-checked').textContent()).toBe('Orvessa云平台')
    for (const label of ['App ID', 'App Secret', '设备UUID']) expect(await field(label).inputValue()).toBe('')
    expect(await resultRows()).toEqual([])
    expect(await button('连接').isEnabled()).toBe(true)
    expect(await button('断开').count()).toBe(0)
    await chooseKelmira()
    expect(await field('目标地址').inputValue()).toBe('')
  })
})

// Where the desktop program's device bridge exists (stood in for here), the remembered devices.
describe('recent devices', () => {
  it('renames a device in a dialog over the page', async () => {
    const desktop = await browser.newPage()
    try {
      await desktop.addInitScript(() => {
        const devices = [{ platform: 'kelmira', name: '试验设备', address: 'http://10.0.0.1:8080', uuid: 'dev-1' }]
        window.deviceRequests = []
        const answer = (text) => {
          const request = JSON.parse(text)
          window.deviceRequests.push(request)
          if (request.kind === 'devices.rename') devices[0].name = request.name
          return request.kind === 'devices.list' ? { devices } : { device: devices[0], keyring: true }
        }
        // The program's relay, as the page sees it: the root element marked, replies as messages.
        addEventListener('message', (event) => {
          if (typeof event.data !== 'string' || !event.data.startsWith('{"channel":"tessivane","request":')) return
          const { request: id, text } = JSON.parse(event.data)
          postMessage(JSON.stringify({ channel: 'tessivane', reply: id, value: answer(text) }), location.origin)
        })
        const mark = () => document.documentElement?.setAttribute('data-tessivane-desktop', '')
        if (document.documentElement) mark()
        else new MutationObserver((_, watcher) => mark() && watcher.disconnect()).observe(document, { childList: true })
      })
      await desktop.goto(server.pageUrl)
      await desktop.locator('.device-select').click()
      await desktop.locator('.device-options .rename-device').click()
      const dialog = desktop.locator('.el-message-box')
      await dialog.waitFor()
      // Styled as the toolkit's dialog: over the page, inside the window.
      expect(await desktop.locator('.el-overlay').evaluate((e) => getComputedStyle(e).position)).toBe('fixed')
      const box = await dialog.boundingBox()
      expect(box.y).toBeGreaterThan(0)
      expect(box.y + box.height).toBeLessThan(960)
      expect(await dialog.locator('.el-message-box__title').textContent()).toBe('重命名')
      await dialog.locator('input').fill('泵房')
      await dialog.getByRole('button', { name: '确定' }).click()
      await expect.poll(() => desktop.evaluate(() => window.deviceRequests.find((r) => r.kind === 'devices.rename')))
        .toMatchObject({ name: '泵房', device: { platform: 'kelmira', uuid: 'dev-1' } })
    } finally {
      await desktop.close()
    }
  })
})
