// The page with the desktop program's captures: the live feed saves to a capture, "会话记录" lists
// them, and a capture opened from the list takes the data window's place until "返回实时".
import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { installFakeDesktop } from './fakeDesktop.js'
import { FakeCaptures, numbered } from './fakeCaptures.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'
import { DataWindowStub, mountDebugPage } from './mountDebugPage.js'

let wrapper
afterEach(() => {
  wrapper?.unmount()
  vi.unstubAllGlobals()
})

function withDesktop(captures) {
  const devices = fakeDeviceHandler()
  const postMessage = (text) => {
    const { kind, ...request } = JSON.parse(text)
    return kind.startsWith('captures.') ? captures.ask(kind, request) : devices.postMessage(text)
  }
  onTestFinished(installFakeDesktop(window, { postMessage }))
}

const settle = async (captures) => {
  for (let i = 0; i < 5; i++) {
    await vi.dynamicImportSettled()
    await captures?.settled()
    await flushPromises()
  }
}
const dataWindow = () => wrapper.findComponent(DataWindowStub)

describe('the page with captures', () => {
  it('saves the live feed, and shows a capture from the list until 返回实时', async () => {
    const captures = new FakeCaptures()
    captures.add(numbered(3), { name: '旧会话', deviceUuid: 'u-0', startedAt: 1_765_700_000_000, size: 30 })
    withDesktop(captures)
    wrapper = mountDebugPage({ get: vi.fn() })
    await settle(captures)
    const live = dataWindow().vm.feed
    expect(live.capture).not.toBe(null)
    expect(dataWindow().props('capturesAvailable')).toBe(true)

    dataWindow().vm.$emit('show-captures')
    await settle(captures)
    // The list is a dialog of the body's own.
    document.querySelector('.capture-open').click()
    await settle(captures)
    expect(wrapper.findComponent({ name: 'CapturesList' }).exists()).toBe(false)
    const replay = dataWindow().vm.feed
    expect(replay.state.replay.title).toMatch(/^回放：旧会话 /)
    expect(replay.state.replay.total).toBe(3)

    dataWindow().vm.$emit('leave-replay')
    await settle(captures)
    expect(dataWindow().vm.feed).toBe(live)
  })

  it('in a plain browser keeps the recording in the page and offers no captures', async () => {
    wrapper = mountDebugPage({ get: vi.fn() })
    await settle()
    expect(dataWindow().vm.feed.capture).toBe(null)
    expect(dataWindow().props('capturesAvailable')).toBe(false)
  })
})
