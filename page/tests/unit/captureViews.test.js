// The data window over captures: a live connection saved to one (the counter line's saved count
// and its failure), and a capture opened for replay (title, newest entries, totals, the filter over
// the whole capture, playing into the log).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import DataWindow from '../../src/feed/DataWindow.vue'
import { createLiveCapture } from '../../src/captures/liveCapture.js'
import { openReplay } from '../../src/feed/replayFeed.js'
import { useDeviceFeed } from '../../src/feed/useDeviceFeed.js'
import { DEVICE_TAB } from '../../src/provided.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'
import { FakeBroker, connectedFrame, messageFrame } from './stompFakeBroker.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))
import { toast } from '../../src/toast.js'

const stubs = {
  'el-card': { template: '<div class="el-card"><div class="el-card__header"><slot name="header" /></div><div class="el-card__body"><slot /></div></div>' },
  'font-awesome-icon': true,
  'el-input': { props: ['modelValue'], emits: ['update:modelValue'], template: '<input class="filter-text" :value="modelValue" @input="$emit(\'update:modelValue\', $event.target.value)" />' },
  'el-dropdown': true,
  'el-dropdown-menu': true,
  'el-dropdown-item': true,
  'el-button': { template: '<button type="button"><slot /></button>' },
}

let fake
let wrapper
let frames
const renderFrame = () => frames.splice(0).forEach((callback) => callback())
const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(300)
  renderFrame()
}
// A live feed is its device tab's, as on the page.
const mountLive = (feed, props = {}) =>
  mount(DataWindow, { attachTo: document.body, global: { stubs, provide: { [DEVICE_TAB]: { feed } } }, props })
// The messages in the log (the link's events between them aside).
const entries = () => wrapper.findAll('.log-container > div:not(.link-event)').map((node) => node.text())
const counterLine = () => wrapper.find('.counter-line').text()

beforeEach(() => {
  vi.useFakeTimers()
  frames = []
  vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback))
  fake = new FakeCaptures()
  vi.clearAllMocks()
})

afterEach(() => {
  wrapper?.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('a live connection saved to a capture', () => {
  let broker

  async function connected() {
    broker = new FakeBroker()
    vi.stubGlobal('WebSocket', broker.WebSocket)
    const target = { targetPlatform: 'kelmira', deviceUuid: 'u-1', websocketAddress: 'ws://127.0.0.1:9/ws', stompTopic: '/t' }
    const feed = useDeviceFeed({ runParameterTest: async () => ({ passed: true, target }), capture: createLiveCapture(fake.api()) })
    wrapper = mountLive(feed, { capturesAvailable: true })
    await vi.dynamicImportSettled()
    await feed.connect()
    await settle()
    broker.socket.accept()
    broker.socket.push(connectedFrame())
    await settle()
    return feed
  }

  it('counts what is on disk, and says 未保存 with the reason while the program cannot write', async () => {
    await connected()
    for (let n = 1; n <= 3; n++) broker.socket.push(messageFrame(`{"n":${n}}`))
    await settle()
    expect(counterLine()).toContain('已接收 3 条')
    expect(counterLine()).toContain('已保存 3 条')

    fake.failure = 'No space left on device'
    broker.socket.push(messageFrame('{"n":4}'))
    await settle()
    const unsaved = wrapper.find('.counter.unsaved')
    expect(unsaved.text()).toBe('未保存')
    expect(unsaved.attributes('title')).toBe('No space left on device')
    expect(toast.error).toHaveBeenCalledWith('会话保存失败：No space left on device')
    expect(entries()).toHaveLength(4) // the live view goes on

    fake.recover()
    broker.socket.push(messageFrame('{"n":5}'))
    await settle()
    expect(wrapper.find('.counter.unsaved').exists()).toBe(false)
    expect(counterLine()).toContain('已保存 5 条')
    expect(toast.error).toHaveBeenCalledOnce()
  })

  it('without the program: no saved count and no list of captures', async () => {
    const feed = useDeviceFeed({ runParameterTest: async () => ({ passed: false }) })
    wrapper = mountLive(feed)
    await settle()
    expect(wrapper.find('.counter.saved').exists()).toBe(false)
    expect(wrapper.find('.show-captures').exists()).toBe(false)
  })
})

describe('a capture opened for replay', () => {
  async function replayOf(count) {
    const capture = fake.add(numbered(count), { name: '温湿度计', deviceUuid: 'u-1' })
    const row = { capture, name: '温湿度计', deviceUuid: 'u-1', startedAt: new Date(2026, 11, 14, 10, 0, 0).getTime(), count, size: 9 * count }
    const feed = openReplay(fake.api(), row)
    wrapper = mount(DataWindow, { attachTo: document.body, global: { stubs }, props: { feed, capturesAvailable: true } })
    await settle()
    return feed
  }

  it('shows the title, the newest 200 messages and the totals', async () => {
    await replayOf(250)
    expect(wrapper.find('.data-window-title').text()).toBe('回放：温湿度计 2026-12-14 10:00:00')
    const shown = entries()
    expect(shown).toHaveLength(200)
    expect(shown[0]).toContain('{"n":51}')
    expect(shown[199]).toContain('{"n":250}')
    expect(counterLine()).toContain('已接收 250 条')
  })

  it('filters over the whole capture', async () => {
    await replayOf(250)
    await wrapper.find('.filter-text').setValue('/"n":(3|7)}/')
    await settle()
    expect(entries().map((text) => text.slice(text.indexOf('{')))).toEqual(['{"n":3}', '{"n":7}'])
    expect(fake.sent('captures.read').at(-1)).toMatchObject({ filter: { regex: '"n":(3|7)}', flags: '' }, newest: true })
  })

  it('plays into the log from the position chosen', async () => {
    const feed = await replayOf(250)
    feed.seek(248)
    feed.setSpeed('最快')
    feed.play()
    await settle()
    expect(entries().map((text) => text.slice(text.indexOf('{')))).toEqual(['{"n":248}', '{"n":249}', '{"n":250}'])
    expect(feed.state.replay).toMatchObject({ playing: false, position: 251 })
  })
})
