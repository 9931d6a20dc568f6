// Where the user left off in the desktop window: the kept tabs come back (devices, folded cards,
// selection) not connected, a deleted device's tab is dropped, without kept tabs the device used
// last is chosen, and every change of the open tabs is saved once it settles.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { SAVE_DELAY_MS } from '../../src/tabs/rememberedTabs.js'
import { installFakeDesktop } from './fakeDesktop.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'
import { mountDebugPage } from './mountDebugPage.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))
// Each case mounts the whole page with up to three tabs, and some wait for a save to settle.
vi.setConfig({ testTimeout: 30_000 })

let wrapper, removeDesktop
afterEach(() => {
  wrapper?.unmount()
  removeDesktop?.()
  removeDesktop = undefined
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const PUMP = { platform: 'kelmira', address: 'http://10.0.0.5:8080', uuid: 'aaaa1111-pump' }
const FAN = { platform: 'orvessa', appId: 'team', uuid: 'bbbb2222-fan' }
const GONE = { platform: 'kelmira', address: 'http://10.0.0.9', uuid: 'cccc3333-gone' }

// A program that remembers the pump (used last) and the fan, with their secrets.
function programWith(openTabs) {
  const handler = fakeDeviceHandler({ openTabs })
  handler.devices.push({ ...PUMP, name: '泵房', lastUsed: 2 }, { ...FAN, name: '风机', lastUsed: 1 })
  handler.secrets.set(JSON.stringify(['kelmira', PUMP.address, PUMP.uuid]), 'pump-token')
  handler.secrets.set(JSON.stringify(['orvessa', FAN.appId, FAN.uuid]), 'fan-secret')
  return handler
}

async function mountPage(handler) {
  if (handler) removeDesktop = installFakeDesktop(window, handler)
  wrapper = mountDebugPage({ get: vi.fn() })
  await flushPromises()
  await flushPromises()
  return wrapper
}

const tabsOf = (page) => page.vm.tabs.list
const shownTabs = (page) =>
  tabsOf(page).map(({ settings, feed }) => ({
    uuid: settings.deviceUuid,
    secret: settings.userToken || settings.appSecret,
    folded: settings.settingsCollapsed,
    connected: feed.state.isConnected,
  }))
const settled = () => new Promise((resolve) => setTimeout(resolve, SAVE_DELAY_MS + 100))

describe('kept tabs', () => {
  it('come back in order with their devices and folded cards, not connected, the kept one selected', async () => {
    const handler = programWith({
      tabs: [
        { device: PUMP, folded: true },
        { device: null, folded: false },
        { device: GONE, folded: true },
        { device: FAN, folded: false },
      ],
      selected: 3,
    })
    const page = await mountPage(handler)
    expect(shownTabs(page)).toEqual([
      { uuid: PUMP.uuid, secret: 'pump-token', folded: true, connected: false },
      { uuid: '', secret: '', folded: false, connected: false },
      { uuid: FAN.uuid, secret: 'fan-secret', folded: false, connected: false },
    ])
    expect(page.vm.tabs.selected.value).toBe(tabsOf(page)[2])
    expect(page.findAll('.tab-label').map((label) => label.text())).toEqual(['泵房', '新设备', '风机'])
    expect(page.findAll('.tab-dot.is-idle')).toHaveLength(3)
  })

  it('are none: the first tab takes the device used last, and with no device stays empty', async () => {
    const page = await mountPage(programWith({ tabs: [], selected: 0 }))
    expect(shownTabs(page)).toEqual([{ uuid: PUMP.uuid, secret: 'pump-token', folded: false, connected: false }])
    wrapper.unmount()
    removeDesktop()

    const empty = await mountPage(fakeDeviceHandler())
    expect(shownTabs(empty)).toEqual([{ uuid: '', secret: '', folded: false, connected: false }])
  })

  it('of deleted devices only: the device used last is chosen instead', async () => {
    const page = await mountPage(programWith({ tabs: [{ device: GONE, folded: true }], selected: 0 }))
    expect(shownTabs(page)).toEqual([{ uuid: PUMP.uuid, secret: 'pump-token', folded: false, connected: false }])
  })

  it('that cannot be read leave one empty tab and a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const handler = programWith()
    const answer = handler.postMessage
    handler.postMessage = (text) =>
      JSON.parse(text).kind === 'tabs.load' ? Promise.reject(new Error('disk on fire')) : answer(text)
    const page = await mountPage(handler)
    expect(shownTabs(page)).toEqual([{ uuid: '', secret: '', folded: false, connected: false }])
    expect(warn).toHaveBeenCalledWith('open tabs: disk on fire')
  })

  it('are neither asked for nor saved in a plain browser', async () => {
    const posted = vi.spyOn(window, 'postMessage')
    const page = await mountPage(null)
    page.vm.tabs.add()
    tabsOf(page)[0].settings.settingsCollapsed = true
    await settled()
    expect(tabsOf(page)).toHaveLength(2)
    expect(posted).not.toHaveBeenCalled()
  })
})

describe('saving the open tabs', () => {
  it('saves each settled change once: tabs, their devices, folding and the selection', async () => {
    const handler = programWith({ tabs: [{ device: PUMP, folded: false }], selected: 0 })
    const page = await mountPage(handler)
    await settled()
    expect(handler.tabRequests.filter((r) => r.kind === 'tabs.save')).toEqual([])

    const added = page.vm.tabs.add()
    await added.deviceMemory.choose({ ...FAN, name: '风机' })
    tabsOf(page)[0].settings.settingsCollapsed = true
    await settled()
    const saves = handler.tabRequests.filter((r) => r.kind === 'tabs.save')
    expect(saves).toHaveLength(1)
    expect(handler.openTabs).toEqual({
      tabs: [
        { device: PUMP, folded: true },
        { device: FAN, folded: false },
      ],
      selected: 1,
    })

    // A typed UUID that no remembered device has is kept as an empty tab.
    added.settings.deviceUuid = 'not-remembered'
    page.vm.tabs.select(tabsOf(page)[0].id)
    await settled()
    expect(handler.openTabs).toEqual({
      tabs: [
        { device: PUMP, folded: true },
        { device: null, folded: false },
      ],
      selected: 0,
    })
  })
})

describe('the folded settings card', () => {
  it("names the device and its platform in its header, and nothing for an empty form", async () => {
    const page = await mountPage(programWith({ tabs: [{ device: PUMP, folded: true }, { device: null, folded: true }], selected: 0 }))
    const headers = page.findAll('.settings-header')
    expect(headers[0].text()).toBe('调试参数设置泵房 · Kelmira边缘计算系统(点击展开)')
    expect(headers[1].text()).toBe('调试参数设置(点击展开)')
    await headers[0].trigger('click')
    expect(headers[0].text()).toBe('调试参数设置(点击收起)')
  })
})
