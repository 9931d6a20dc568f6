// The page as the user meets it: the settings card's fields, buttons and results panel, and the
// connection through the page's device feed (the data window is stubbed here: it records its
// properties).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { defaultOrvessaAddress } from '../../src/config.js'
import { DataWindowStub, mountDebugPage } from './mountDebugPage.js'
import { FakeBroker, connectedFrame, frame } from './stompFakeBroker.js'

let wrapper
afterEach(() => wrapper?.unmount())

function mountPage(replies = []) {
  const http = { get: vi.fn(async () => ({ data: replies.shift() })) }
  wrapper = mountDebugPage(http)
  return { page: wrapper, http, dataWindow: () => wrapper.findComponent(DataWindowStub) }
}

const labels = (page) => page.findAll('.settings-form .el-form-item__label').map((l) => l.text())
const input = (page, label) =>
  page.findAll('.settings-form .el-form-item').find((item) => item.find('.el-form-item__label').text() === label)
    .find('input')
const button = (page, text) => page.findAll('.settings-form button').find((b) => b.text() === text)
const resultRows = (page) =>
  page.findAll('.results-panel .el-form-item').map((row) => [
    row.find('.el-form-item__label').text(),
    row.find('.el-form-item__content').text(),
  ])

async function choosePlatform(page, id) {
  await page.find(`.settings-form input[type=radio][value=${id}]`).setValue(true)
}

describe('settings card', () => {
  it('starts on Orvessa with its fields, empty results and the connect button', () => {
    const { page } = mountPage()
    expect(labels(page)).toEqual(['目标平台', 'App ID', 'App Secret', '设备UUID'])
    expect(page.findAll('.el-radio').map((r) => r.text())).toEqual(['Orvessa云平台', 'Kelmira边缘计算系统'])
    expect(page.find('input[value=orvessa]').element.checked).toBe(true)
    expect(input(page, 'App ID').attributes()).toMatchObject({ type: 'text', placeholder: '请输入团队或角色App ID' })
    expect(input(page, 'App Secret').attributes()).toMatchObject({
      type: 'password',
      placeholder: '请输入团队或角色App Secret',
    })
    expect(input(page, '设备UUID').attributes('placeholder')).toBe('请输入目标设备UUID')
    expect(page.findAll('.settings-form button').map((b) => b.text())).toEqual(['参数测试', '连接'])
    expect(resultRows(page)).toEqual([])
    expect(page.find('.settings-header').text()).toBe('调试参数设置(点击收起)')
  })

  it('shows the Kelmira fields and keeps the typed address across switches', async () => {
    const { page } = mountPage()
    await choosePlatform(page, 'kelmira')
    expect(labels(page)).toEqual(['目标平台', '目标地址', '用户令牌', '设备UUID'])
    expect(input(page, '目标地址').element.value).toBe('')
    expect(input(page, '目标地址').attributes('placeholder')).toMatch(/^请输入Kelmira访问地址，如 http:\/\/\S+$/)
    expect(input(page, '用户令牌').attributes()).toMatchObject({
      type: 'password',
      placeholder: '请输入用户验证令牌 (Token)',
    })
    await input(page, '目标地址').setValue('http://127.0.0.1:9')
    await choosePlatform(page, 'orvessa')
    expect(page.text()).not.toContain('http://127.0.0.1:9')
    expect(page.vm.state.targetAddress).toBe(defaultOrvessaAddress)
    await choosePlatform(page, 'kelmira')
    expect(input(page, '目标地址').element.value).toBe('http://127.0.0.1:9')
  })

  it('fills the results panel after a passed test and empties it at the next keystroke', async () => {
    const { page, http } = mountPage([
      { code: 200, data: { websocket: 'ws://127.0.0.1:9/ws', topic: '/t/<b>', clientid: '', token: 'stk' } },
    ])
    await input(page, 'App ID').setValue('id')
    await input(page, 'App Secret').setValue('top secret')
    await input(page, '设备UUID').setValue('dev')
    await button(page, '参数测试').trigger('click')
    await vi.waitFor(() => expect(resultRows(page)).not.toEqual([]))
    expect(http.get).toHaveBeenCalledWith(
      `${defaultOrvessaAddress}/device/websocket?app_id=id&app_secret=top+secret&uuid=dev`,
      { signal: expect.any(AbortSignal) },
    )
    expect(resultRows(page)).toEqual([
      ['API地址', `${defaultOrvessaAddress}/device/websocket?app_id=id&app_secret=******&uuid=dev`],
      ['WebSocket地址', 'ws://127.0.0.1:9/ws'],
      ['STOMP Topic', '/t/<b>'],
      ['STOMP Token', 'stk'],
    ])
    expect(page.find('.results-panel b').exists()).toBe(false)
    expect(page.text()).not.toContain('top secret')

    await input(page, '设备UUID').setValue('dev2')
    expect(resultRows(page)).toEqual([])
  })

  it('folds its body without losing any value', async () => {
    const { page } = mountPage()
    await input(page, 'App ID').setValue('kept')
    await page.find('.settings-header').trigger('click')
    expect(page.find('.settings-header').text()).toBe('调试参数设置(点击展开)')
    expect(page.find('.settings-body').isVisible()).toBe(false)
    await page.find('.settings-header').trigger('click')
    expect(page.find('.settings-header').text()).toBe('调试参数设置(点击收起)')
    expect(input(page, 'App ID').element.value).toBe('kept')
  })

  it('runs the parameter test on Control+Enter in any of its inputs, and not while connected', async () => {
    const reply = { code: 200, data: { websocket: 'ws://127.0.0.1:9/ws', topic: '/t' } }
    const { page, http } = mountPage([reply, reply])
    await input(page, 'App ID').setValue('id')
    await input(page, 'App Secret').setValue('secret')
    await input(page, '设备UUID').setValue('dev')
    await input(page, 'App Secret').trigger('keydown', { key: 'Enter', ctrlKey: true })
    await vi.waitFor(() => expect(resultRows(page)).not.toEqual([]))
    expect(http.get).toHaveBeenCalledOnce()
    await input(page, '设备UUID').trigger('keydown', { key: 'Enter' }) // Enter alone does nothing
    await input(page, '设备UUID').trigger('keydown', { key: 'Enter', ctrlKey: true, shiftKey: true })
    expect(http.get).toHaveBeenCalledOnce()

    page.vm.feed.state.isConnected = true
    await nextTick()
    await input(page, '设备UUID').trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(http.get).toHaveBeenCalledOnce()
  })

  it.each([
    ['folds by itself once connected on a short window, and unfolds on a click', true],
    ['stays open when connected on a tall window', false],
  ])('%s', async (_, short) => {
    vi.stubGlobal('matchMedia', (query) => ({
      matches: short && query.includes('max-height'),
      addEventListener() {},
      removeEventListener() {},
    }))
    try {
      const { page } = mountPage()
      page.vm.feed.state.isConnected = true
      await nextTick()
      const folded = () => page.find('.settings-header').text() === '调试参数设置(点击展开)'
      expect(folded()).toBe(short)
      await page.find('.settings-header').trigger('click')
      expect(folded()).toBe(!short)
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('never submits the form', async () => {
    const { page } = mountPage()
    const submit = new Event('submit', { cancelable: true })
    page.find('form').element.dispatchEvent(submit)
    expect(submit.defaultPrevented).toBe(true)
  })
})

describe('connection state and the data window', () => {
  // The broker side of the feed's WebSocket.
  let broker
  beforeEach(() => {
    broker = new FakeBroker()
    vi.stubGlobal('WebSocket', broker.WebSocket)
  })
  afterEach(() => vi.unstubAllGlobals())

  const found = { code: 200, data: { websocket: 'ws://127.0.0.1:9/ws', topic: '/t', clientid: 'cid', token: 'stk' } }

  async function connect(page, http) {
    Object.assign(page.vm.state, { appId: 'a', appSecret: 's', deviceUuid: 'd' })
    await nextTick()
    await button(page, '连接').trigger('click')
    await vi.waitFor(() => expect(broker.sockets).toHaveLength(1))
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    await nextTick()
    return broker.socket
  }

  it('hands the data window the page\'s device feed', () => {
    const { page, dataWindow } = mountPage()
    expect(dataWindow().vm.feed).toBe(page.vm.feed)
  })

  it('连接 runs the parameter test silently and connects with the values it found', async () => {
    const { page, http } = mountPage([found])
    const earlierToasts = new Set(document.querySelectorAll('.el-message'))
    const socket = await connect(page, http)
    const toasts = [...document.querySelectorAll('.el-message')].filter((toast) => !earlierToasts.has(toast))
    expect(toasts.map((toast) => toast.textContent.trim())).toEqual(['STOMP已连接'])
    expect(http.get).toHaveBeenCalledOnce()
    expect(socket.url).toBe('ws://127.0.0.1:9/ws')
    expect(socket.sent).toEqual([
      'CONNECT\nlogin:stk\nclient-id:cid\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0',
      'SUBSCRIBE\nid:sub-0\ndestination:/t\n\n\0',
    ])
    expect(page.vm.state.validated).toBe(true)
  })

  it('turns each press into one request and ignores 连接 while a connect test runs', async () => {
    const { page, http } = mountPage()
    let answer
    http.get.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    Object.assign(page.vm.state, { appId: 'a', appSecret: 's', deviceUuid: 'd' })
    await nextTick()
    await button(page, '连接').trigger('click')
    expect(http.get).toHaveBeenCalledTimes(1)
    await button(page, '连接').trigger('click')
    expect(http.get).toHaveBeenCalledTimes(1)
    answer({ data: { code: 500, message: 'no' } })
    await vi.waitFor(() => expect(page.vm.feed.state.testing).toBe(false))
    await button(page, '连接').trigger('click')
    expect(http.get).toHaveBeenCalledTimes(2)
    expect(broker.sockets).toHaveLength(0)
  })

  it('locks the settings while connected and swaps 连接 for 断开', async () => {
    const { page, http } = mountPage([found])
    const socket = await connect(page, http)
    for (const field of page.findAll('.settings-form input')) expect(field.element.disabled).toBe(true)
    expect(page.findAll('.settings-form button').map((b) => [b.text(), b.element.disabled])).toEqual([
      ['参数测试', true],
      ['断开', false],
    ])
    await button(page, '断开').trigger('click')
    expect(socket.sent.at(-1)).toBe('DISCONNECT\nreceipt:close-1\n\n\0')

    socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    // Free once the socket has closed after the receipt.
    await vi.waitFor(() => expect(page.findAll('.settings-form input').some((field) => field.element.disabled)).toBe(false))
    expect(page.findAll('.settings-form button').map((b) => b.text())).toEqual(['参数测试', '连接'])
  })
})

describe('tabs no one watches', () => {
  it('take their messages in fewer batches: those neither shown, side by side included, nor plotted', async () => {
    vi.stubGlobal('matchMedia', (query) => ({
      matches: query.includes('min-width'), // wide enough for two tabs side by side
      addEventListener() {},
      removeEventListener() {},
    }))
    try {
      const { page } = mountPage()
      const { tabs, chart } = page.vm
      const first = tabs.selected.value
      const second = tabs.add()
      const background = new Map() // tab -> what its feed was last told
      for (const tab of [first, second]) tab.feed.runInBackground = (yes) => background.set(tab, yes)
      const told = async () => {
        await nextTick()
        return [background.get(first), background.get(second)]
      }
      expect(await told()).toEqual([true, false])

      tabs.select(first.id)
      expect(await told()).toEqual([false, true])

      const layout = page.findComponent({ name: 'TabBar' }).props('layout')
      Object.assign(layout, { sideBySide: true, partnerId: second.id })
      expect(await told()).toEqual([false, false])
      layout.sideBySide = false
      expect(await told()).toEqual([false, true])

      const path = { key: 'value', segments: ['value'] }
      chart.toggle(path, second)
      expect(await told()).toEqual([false, false])
      chart.toggle(path, second)
      expect(await told()).toEqual([false, true])
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
