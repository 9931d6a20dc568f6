// The page's device tabs: opening up to the limit, labels, unread counts, moving between tabs,
// closing (with the confirmation and the disconnect a connected tab needs), and two real tabs
// whose feeds never mix.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive, ref, watch } from 'vue'
import { REFRESH_INTERVAL_MS, onRefreshTick } from '../../src/refreshClock.js'
import { createDeviceTab } from '../../src/tabs/deviceTab.js'
import { CLOSE_CONNECTED, MAX_TABS, NEW_DEVICE, TABS_FULL, UNREAD_REFRESH_MS, createTabList, tabLabel } from '../../src/tabs/tabList.js'
import { FakeBroker, connectedFrame, frame, messageFrame } from './stompFakeBroker.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))

// A tab as the list meets it: settings, remembered devices, a feed that can be told of messages.
function fakeTab(id, { devices = [] } = {}) {
  const listeners = new Set()
  return {
    id,
    settings: reactive({ targetPlatform: 'kelmira', targetAddress: 'http://k', appId: '', deviceUuid: '' }),
    deviceMemory: { devices: ref(devices) },
    feed: {
      state: reactive({ isConnected: false, link: { phase: 'idle' } }),
      listen: (listener) => listeners.add(listener) && (() => listeners.delete(listener)),
      receive: () => listeners.forEach((listener) => listener('message', {})),
      shutDown: vi.fn(),
    },
    dispose: vi.fn(),
  }
}

function tabList({ confirm = async () => true } = {}) {
  let made = 0
  const notify = { info: vi.fn() }
  const tabs = createTabList({ makeTab: () => fakeTab(++made), notify, confirm })
  tabs.open()
  return { tabs, notify, ids: () => tabs.list.map((tab) => tab.id) }
}

// What DebugPage does: the selected tab is the one shown.
const showSelected = (tabs) => tabs.list.forEach((tab) => (tab.view.shown = tab === tabs.selected.value))

describe('the tab list', () => {
  it('opens new tabs selected, up to the limit, and says so at the next', () => {
    const { tabs, notify, ids } = tabList()
    for (let n = 2; n <= MAX_TABS; n++) expect(tabs.add().id).toBe(n)
    expect(tabs.selected.value.id).toBe(MAX_TABS)
    expect(tabs.add()).toBeNull()
    expect(ids()).toHaveLength(MAX_TABS)
    expect(notify.info).toHaveBeenCalledWith(TABS_FULL)
    expect(TABS_FULL).toBe('最多同时打开 8 个设备')
  })

  it('moves round the ends with step', () => {
    const { tabs } = tabList()
    tabs.add()
    tabs.add()
    tabs.select(1)
    tabs.step(-1)
    expect(tabs.selected.value.id).toBe(3)
    tabs.step(1)
    expect(tabs.selected.value.id).toBe(1)
  })

  describe('unread counts', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())

    it('counts messages only while a tab is not shown, and forgets them when it is selected', () => {
      const { tabs } = tabList()
      const [first] = tabs.list
      const second = tabs.add()
      showSelected(tabs)
      first.feed.receive()
      first.feed.receive()
      second.feed.receive()
      vi.advanceTimersByTime(UNREAD_REFRESH_MS)
      expect([first.view.unread, second.view.unread]).toEqual([2, 0])
      tabs.select(first.id)
      expect(first.view.unread).toBe(0)
    })

    it('shows a burst on the label once per refresh, and nothing counted before the tab was selected', () => {
      const { tabs } = tabList()
      const [first] = tabs.list
      tabs.add()
      showSelected(tabs)
      const shownCounts = []
      const stop = watch(() => first.view.unread, (count) => shownCounts.push(count), { flush: 'sync' })
      for (let n = 0; n < 100; n++) first.feed.receive()
      expect(first.view.unread).toBe(0) // not yet: the label waits for the refresh
      vi.advanceTimersByTime(UNREAD_REFRESH_MS)
      for (let n = 0; n < 50; n++) first.feed.receive()
      vi.advanceTimersByTime(UNREAD_REFRESH_MS)
      expect(shownCounts).toEqual([100, 150])
      first.feed.receive() // counted, then the tab is selected before its refresh
      tabs.select(first.id)
      vi.advanceTimersByTime(UNREAD_REFRESH_MS)
      expect(first.view.unread).toBe(0)
      stop()
    })

    it('shows the counts of all tabs in the background together, in one refresh', () => {
      const { tabs } = tabList()
      const [first] = tabs.list
      const second = tabs.add()
      tabs.add()
      showSelected(tabs)
      first.feed.receive()
      vi.advanceTimersByTime(UNREAD_REFRESH_MS / 2)
      second.feed.receive()
      second.feed.receive()
      vi.advanceTimersByTime(UNREAD_REFRESH_MS / 2 - 1)
      expect([first.view.unread, second.view.unread]).toEqual([0, 0])
      vi.advanceTimersByTime(1)
      expect([first.view.unread, second.view.unread]).toEqual([1, 2])
      second.feed.receive()
      vi.advanceTimersByTime(UNREAD_REFRESH_MS)
      expect([first.view.unread, second.view.unread]).toEqual([1, 3])
    })

    it('reach the labels at the tick that refreshes the counter lines, on the one timer of the page', () => {
      const { tabs } = tabList()
      const [first] = tabs.list
      tabs.add()
      showSelected(tabs)
      const counterLine = vi.fn()
      const stopCounterLine = onRefreshTick(counterLine) // as the shown tab's counter line does
      vi.advanceTimersByTime(REFRESH_INTERVAL_MS / 2)
      first.feed.receive()
      expect(vi.getTimerCount()).toBe(1)
      vi.advanceTimersByTime(REFRESH_INTERVAL_MS / 2)
      expect(counterLine).toHaveBeenCalledTimes(1)
      expect(first.view.unread).toBe(1)
      stopCounterLine()
      expect(vi.getTimerCount()).toBe(0) // nothing left waiting for a tick
    })
  })

  it.each([
    ['no UUID', {}, [], NEW_DEVICE],
    ['a UUID', { deviceUuid: '5f0c8a2e-7d41-4b6e' }, [], '5f0c8a2e'],
    ['a remembered device', { deviceUuid: '5f0c8a2e-7d41-4b6e' },
      [{ platform: 'kelmira', address: 'http://k', uuid: '5f0c8a2e-7d41-4b6e', name: '温湿度计' }], '温湿度计'],
    ['the same UUID remembered at another address', { deviceUuid: '5f0c8a2e-7d41-4b6e' },
      [{ platform: 'kelmira', address: 'http://other', uuid: '5f0c8a2e-7d41-4b6e', name: '温湿度计' }], '5f0c8a2e'],
  ])('labels a tab with %s', (_, settings, devices, label) => {
    const tab = fakeTab(1, { devices })
    Object.assign(tab.settings, settings)
    expect(tabLabel(tab)).toBe(label)
  })
})

describe('closing a tab', () => {
  it('asks first when connected, and keeps the tab when the user declines', async () => {
    const confirm = vi.fn(async () => false)
    const { tabs, ids } = tabList({ confirm })
    const second = tabs.add()
    second.feed.state.isConnected = true
    expect(await tabs.close(second.id)).toBe(false)
    expect(confirm).toHaveBeenCalledWith(CLOSE_CONNECTED)
    expect(ids()).toEqual([1, 2])
    expect(second.feed.shutDown).not.toHaveBeenCalled()
  })

  it('disconnects and lets go of the tab, selecting its neighbour; an idle tab goes without asking', async () => {
    const confirm = vi.fn(async () => true)
    const { tabs, ids } = tabList({ confirm })
    tabs.add()
    const third = tabs.add()
    third.feed.state.isConnected = true
    expect(await tabs.close(third.id)).toBe(true)
    expect(third.feed.shutDown).toHaveBeenCalledOnce()
    expect(third.dispose).toHaveBeenCalledOnce()
    expect(tabs.selected.value.id).toBe(2)
    expect(await tabs.close(1)).toBe(true)
    expect(confirm).toHaveBeenCalledOnce()
    expect(ids()).toEqual([2])
  })

  it('replaces the last tab with a new, empty one', async () => {
    const { tabs, ids } = tabList()
    await tabs.close(1)
    expect(ids()).toEqual([2])
    expect(tabs.selected.value.id).toBe(2)
  })
})

describe('two device tabs', () => {
  let broker
  beforeEach(() => {
    broker = new FakeBroker()
    vi.stubGlobal('WebSocket', broker.WebSocket)
  })
  afterEach(() => vi.unstubAllGlobals())

  const reply = (port) => ({ data: { code: 200, data: { websocket: `ws://127.0.0.1:${port}/ws`, topic: '/t' } } })

  async function connected(port) {
    const tab = createDeviceTab({ http: { get: async () => reply(port) }, desktop: null })
    Object.assign(tab.settings, { targetPlatform: 'kelmira', targetAddress: 'http://127.0.0.1:9', userToken: 't', deviceUuid: `u-${port}` })
    await nextTick()
    await vi.dynamicImportSettled()
    await tab.feed.connect()
    await vi.waitFor(() => expect(broker.sockets.find((s) => s.url === `ws://127.0.0.1:${port}/ws`)).toBeDefined())
    const socket = broker.socket
    socket.accept()
    socket.push(connectedFrame())
    await vi.waitFor(() => expect(tab.feed.state.isConnected).toBe(true))
    return { tab, socket }
  }

  it('keep their messages apart, and closing one disconnects only its broker', async () => {
    const a = await connected(1001)
    const b = await connected(1002)
    a.socket.push(messageFrame('{"from":"a"}'))
    b.socket.push(messageFrame('{"from":"b"}'))
    b.socket.push(messageFrame('{"from":"b"}'))
    await vi.waitFor(() => expect(b.tab.feed.recording.length).toBe(2))
    expect(a.tab.feed.recording.toArray().map((entry) => entry.body)).toEqual(['{"from":"a"}'])
    expect(b.tab.feed.recording.toArray().map((entry) => entry.body)).toEqual(['{"from":"b"}', '{"from":"b"}'])

    b.tab.feed.shutDown()
    expect(b.socket.sent.at(-1)).toMatch(/^DISCONNECT\nreceipt:/)
    expect(a.socket.sent.some((sent) => sent.startsWith('DISCONNECT'))).toBe(false)
    b.socket.push(frame('RECEIPT', { 'receipt-id': 'close-1' }))
    await vi.waitFor(() => expect(b.tab.feed.state.link.phase).toBe('idle'))
    expect(a.tab.feed.state.isConnected).toBe(true)
    a.tab.feed.shutDown()
    a.tab.dispose()
    b.tab.dispose()
  })
})
