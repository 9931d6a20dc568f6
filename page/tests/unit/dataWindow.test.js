import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
import { createPageChart } from '../../src/chart/pageChart.js'
import DataWindow from '../../src/feed/DataWindow.vue'
import { useDeviceFeed } from '../../src/feed/useDeviceFeed.js'
import { REFRESH_INTERVAL_MS, onRefreshTick } from '../../src/refreshClock.js'
import { DEVICE_TAB, PAGE_CHART } from '../../src/provided.js'
import { toast } from '../../src/toast.js'
import { FakeBroker, connectedFrame, frame, messageFrame } from './stompFakeBroker.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))

const stubs = {
  'el-card': { template: '<div class="el-card"><div class="el-card__header"><slot name="header" /></div><div class="el-card__body"><slot /></div></div>' },
  'font-awesome-icon': { props: ['icon'], template: '<i :data-icon="icon" />' },
  'el-tag': { template: '<span class="el-tag"><slot /></span>' },
  'el-input': true,
  'el-dropdown': true,
  'el-dropdown-menu': true,
  'el-dropdown-item': true,
}

const found = {
  websocketAddress: 'ws://127.0.0.1:15674/ws',
  stompTopic: '/topic/dev-1',
  stompToken: 'tok',
  stompClientId: 'cid',
}

let broker
let frames
let wrapper
let feed
let runParameterTest
let testOutcome // the connection values the next parameter test finds; null for a failed test
let finishTest // set while a parameter test is held open

const settle = () => vi.advanceTimersByTimeAsync(0)
const logArea = () => wrapper.find('.log-container')
const renderFrame = () => frames.splice(0).forEach((callback) => callback())

function mountWindow({ targetPlatform = 'kelmira', view, extraStubs = {} } = {}) {
  runParameterTest = vi.fn(async () => {
    if (finishTest !== undefined) await new Promise((resolve) => { finishTest = resolve })
    return testOutcome ? { passed: true, target: { targetPlatform, ...testOutcome } } : { passed: false, reason: 'no' }
  })
  feed = useDeviceFeed({ runParameterTest })
  // What the window's device tab and page provide: the tab's feed, the page's chart.
  const provide = { [DEVICE_TAB]: { feed, view }, [PAGE_CHART]: createPageChart({ labelOf: () => '' }) }
  wrapper = mount(DataWindow, { attachTo: document.body, global: { stubs: { ...stubs, ...extraStubs }, provide } })
}

async function pressConnect() {
  await vi.dynamicImportSettled() // the feed's in-page connection loads its library first
  feed.connect()
  await settle()
}

async function pressDisconnect() {
  feed?.disconnect()
  await settle()
}

async function connectAndAccept() {
  testOutcome = found
  await pressConnect()
  broker.socket.accept()
  broker.socket.push(connectedFrame())
  await nextTick()
  return broker.socket
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2021, 8, 5, 16, 3, 1, 123))
  broker = new FakeBroker()
  frames = []
  vi.stubGlobal('WebSocket', broker.WebSocket)
  vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback))
  testOutcome = null
  finishTest = undefined
  vi.clearAllMocks()
})

afterEach(async () => {
  await pressDisconnect()
  wrapper.unmount()
  feed = undefined
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('connect request', () => {
  it('runs the parameter test without its success toast and stops when it fails', async () => {
    mountWindow()
    const socket = await connectAndAccept()
    socket.push(messageFrame('{"kept":1}'))
    renderFrame()
    testOutcome = null
    await pressConnect()
    renderFrame()
    expect(runParameterTest).toHaveBeenCalledTimes(2)
    expect(broker.sockets).toHaveLength(1)
    expect(logArea().text()).toContain('"kept"')
  })

  it('empties the log before opening the socket, even to a broker that never answers', async () => {
    mountWindow()
    const socket = await connectAndAccept()
    socket.push(messageFrame('old'))
    renderFrame()
    await pressConnect()
    renderFrame()
    expect(broker.sockets).toHaveLength(2)
    expect(socket.sent.at(-1)).toBe('DISCONNECT\nreceipt:close-1\n\n\0')
    expect(logArea().element.innerHTML).toBe('')
  })

  it('ignores presses while its test runs, and takes the next one after it', async () => {
    mountWindow()
    testOutcome = found
    finishTest = null
    await pressConnect()
    await pressConnect()
    await pressConnect()
    expect(runParameterTest).toHaveBeenCalledTimes(1)
    finishTest()
    finishTest = undefined
    await settle()
    expect(broker.sockets).toHaveLength(1)
    await pressConnect()
    expect(runParameterTest).toHaveBeenCalledTimes(2)
    expect(broker.sockets).toHaveLength(2)
  })

  it.each([
    ['orvessa', 'CONNECT\nlogin:tok\nclient-id:cid\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0'],
    ['kelmira', 'CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n\0'],
  ])('%s: connects with the values the test left', async (targetPlatform, connect) => {
    mountWindow({ targetPlatform })
    testOutcome = found
    await pressConnect()
    const socket = broker.socket
    expect(socket.url).toBe(found.websocketAddress)
    socket.accept()
    socket.push(connectedFrame())
    expect(socket.takeSent()).toEqual([connect, 'SUBSCRIBE\nid:sub-0\ndestination:/topic/dev-1\n\n\0'])
  })
})

describe('connection events', () => {
  it('announces the connection, logs messages and announces the receipt', async () => {
    mountWindow()
    const socket = await connectAndAccept()
    expect(toast.success).toHaveBeenCalledOnce()
    expect(toast.success).toHaveBeenCalledWith('STOMP已连接')
    expect(feed.state.isConnected).toBe(true)
    socket.push(messageFrame('{"t":21.5}'))
    socket.push(messageFrame('<b>x</b>'))
    renderFrame()
    expect(logArea().findAll('.log-container > div').map((entry) => entry.element.innerHTML)).toEqual([
      '[2021-09-05 16:03:01.123] ── 已连接 ──',
      '[2021-09-05 16:03:01.123] <span class="hljs-punctuation">{</span><span class="hljs-attr">"t"</span>'
      + '<span class="hljs-punctuation">:</span><span class="hljs-number">21.5</span><span class="hljs-punctuation">}</span>',
      '[2021-09-05 16:03:01.123] &lt;b&gt;x&lt;/b&gt;',
    ])
    await pressDisconnect()
    socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    await nextTick()
    expect(toast.info).toHaveBeenCalledOnce()
    expect(toast.info).toHaveBeenCalledWith('STOMP已断开')
    expect(feed.state.isConnected).toBe(false)
  })

  it.each([
    ['the message header', { message: 'Bad CONNECT' }, 'Access refused\nfor guest', 'Bad CONNECT'],
    ['the first body line without one', {}, 'queue gone\nmore', 'queue gone'],
    ['a fixed text without either', {}, '', '未知错误'],
  ])('an ERROR frame shows %s', async (_, headers, body, shown) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    mountWindow()
    testOutcome = found
    await pressConnect()
    broker.socket.accept()
    broker.socket.push(frame('ERROR', headers, body))
    await settle()
    expect(toast.error).toHaveBeenCalledWith(`STOMP连接失败：${shown}`)
    expect(consoleError.mock.calls).toEqual([[`Broker reported error: ${shown}`], [`Additional details: ${body}`]])
    expect(toast.success).not.toHaveBeenCalled()
    expect(toast.info).not.toHaveBeenCalled()
    expect(feed.state.isConnected).toBe(false)
    consoleError.mockRestore()
  })
})

describe('counter line', () => {
  it('refreshes at the ticks of the page refresh clock, whenever the window was mounted', async () => {
    const otherLine = vi.fn() // another tab's counter line, mounted earlier
    const stopOther = onRefreshTick(otherLine)
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS / 2)
    mountWindow()
    const socket = await connectAndAccept()
    socket.push(messageFrame('1'))
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS / 2)
    expect(otherLine).toHaveBeenCalledTimes(1)
    expect(wrapper.find('.counter-line').text()).toContain('已接收 1 条')
    stopOther()
  })
})

describe('a tab out of sight', () => {
  it('asks for no frame and draws nothing of its log or counter line until it shows again', async () => {
    const view = reactive({ shown: true })
    mountWindow({ view })
    const socket = await connectAndAccept()
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS)
    renderFrame()
    const counterBefore = wrapper.find('.counter-line').text()
    view.shown = false
    await nextTick()
    for (let n = 1; n <= 3; n++) socket.push(messageFrame(String(n)))
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS * 2)
    expect(frames).toHaveLength(0)
    expect(logArea().findAll('.log-entry')).toHaveLength(0)
    expect(wrapper.find('.counter-line').text()).toBe(counterBefore)

    view.shown = true
    await nextTick()
    renderFrame()
    expect(logArea().findAll('.log-entry').map((entry) => entry.text().slice(-1))).toEqual(['1', '2', '3'])
    expect(wrapper.find('.counter-line').text()).toContain('已接收 3 条')
  })
})

describe('log controls', () => {
  it('clearing while connected empties the log and new messages go on', async () => {
    mountWindow()
    const socket = await connectAndAccept()
    socket.push(messageFrame('1'))
    renderFrame()
    await wrapper.findAll('.log-button')[0].trigger('click')
    renderFrame()
    expect(logArea().text()).toBe('')
    socket.push(messageFrame('2'))
    renderFrame()
    expect(logArea().text()).toBe('[2021-09-05 16:03:01.123] 2')
  })

  it('the scroll lock shows its state and decides whether the next message scrolls', async () => {
    mountWindow()
    const socket = await connectAndAccept()
    const area = logArea().element
    Object.defineProperty(area, 'scrollHeight', { value: 5000 })
    const lock = () => wrapper.findAll('.log-button')[1]
    expect(lock().find('[data-icon]').attributes('data-icon')).toBe('unlock')
    await lock().trigger('click')
    expect(lock().find('[data-icon]').attributes('data-icon')).toBe('lock')
    expect(lock().element.style.backgroundColor).toBe('#ffa500')
    area.scrollTop = 40
    socket.push(messageFrame('locked'))
    renderFrame()
    expect(area.scrollTop).toBe(40)
    await lock().trigger('click')
    expect(lock().element.style.backgroundColor).toBe('')
    expect(area.scrollTop).toBe(40)
    socket.push(messageFrame('free'))
    renderFrame()
    expect(area.scrollTop).toBe(5000)
  })

  it('a new connection follows again, whatever the last one was left at', async () => {
    mountWindow()
    await connectAndAccept()
    const lock = () => wrapper.findAll('.log-button')[1]
    await lock().trigger('click')
    await pressDisconnect()
    expect(lock().attributes('title')).toBe('跟随滚动')
    await connectAndAccept()
    expect(lock().attributes('title')).toBe('锁定滚动')
  })
})

describe('keyboard', () => {
  const filterStub = {
    'el-input': { template: '<input class="filter-text" />', methods: { focus() { this.$el.focus() } } },
  }
  const pressOnPage = (key) => {
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true })
    document.body.dispatchEvent(event)
    return event
  }

  it.each([
    ['in the selected tab act wherever the focus is', true],
    ['in a tab not selected are left to the selected one', false],
  ])('Control+L (clear) and Control+F (filter) %s', async (_, selected) => {
    mountWindow({ view: { selected }, extraStubs: filterStub })
    const socket = await connectAndAccept()
    socket.push(messageFrame('1'))
    renderFrame()
    expect(pressOnPage('l').defaultPrevented).toBe(selected)
    renderFrame()
    expect(wrapper.findAll('.log-entry').map((entry) => entry.text())).toEqual(selected ? [] : ['[2021-09-05 16:03:01.123] 1'])
    expect(feed.recording.length).toBe(selected ? 0 : 1)

    expect(pressOnPage('f').defaultPrevented).toBe(selected)
    expect(document.activeElement === wrapper.find('.filter-text').element).toBe(selected)
  })
})

describe('reconnection', () => {
  it('shows the state in the badge and marks the first entry after the reconnection, not as an entry', async () => {
    mountWindow()
    const badge = () => wrapper.find('.connection-badge').text()
    expect(badge()).toBe('未连接')
    const socket = await connectAndAccept()
    await vi.advanceTimersByTimeAsync(250)
    expect(badge()).toBe('已连接')
    socket.push(messageFrame('before'))
    renderFrame()

    socket.drop()
    await vi.advanceTimersByTimeAsync(3000)
    expect(badge()).toBe('重连中（第 1 次） · 中断 3 秒')
    await vi.advanceTimersByTimeAsync(2000)
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    await vi.advanceTimersByTimeAsync(250)
    expect(badge()).toBe('已连接')
    broker.socket.push(messageFrame('after'))
    broker.socket.push(messageFrame('later'))
    renderFrame()

    const entries = wrapper.findAll('.log-container > div')
    expect(entries.map((entry) => entry.classes('has-gap'))).toEqual([false, false, false, false, true, false])
    expect(entries[4].attributes('title')).toBe('重连于 16:03:06，中断 5 秒')
    // The link's events are muted lines between the messages.
    expect(entries.map((entry) => entry.classes('link-event'))).toEqual([true, false, true, true, false, false])
    expect(entries.map((entry) => entry.text())).toEqual([
      '[2021-09-05 16:03:01.123] ── 已连接 ──',
      '[2021-09-05 16:03:01.373] before',
      '[2021-09-05 16:03:01.373] ── 连接中断：连接异常断开（代码 1006） ──',
      '[2021-09-05 16:03:06.373] ── 已重连（中断 5 秒） ──',
      '[2021-09-05 16:03:06.623] after',
      '[2021-09-05 16:03:06.623] later',
    ])
    await vi.advanceTimersByTimeAsync(250)
    expect(wrapper.find('.counter-line').text()).toContain('重连 1 次')
    // They are not messages: not counted, and the inspector does not open on them.
    expect(wrapper.find('.counter-line').text()).toContain('已接收 3 条')
    expect(wrapper.find('.counter-line').text()).not.toContain('未显示')
    await entries[2].trigger('click')
    await settle()
    expect(wrapper.find('.inspector-pane').exists()).toBe(false)
  })
})
