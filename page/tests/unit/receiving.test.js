// The page tells the desktop program whether any device tab is receiving data (connected, or a link
// connecting or retrying), at start and at every change: Control+Q asks first while one is.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { installFakeDesktop } from './fakeDesktop.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'
import { mountDebugPage } from './mountDebugPage.js'

let wrapper, removeDesktop
afterEach(() => {
  wrapper?.unmount()
  removeDesktop?.()
  document.body.innerHTML = ''
})

describe('telling the program the page is receiving', () => {
  it('says so at start and whenever any tab starts or ends receiving', async () => {
    const handler = fakeDeviceHandler()
    removeDesktop = installFakeDesktop(window, handler)
    wrapper = mountDebugPage({ get: async () => ({ data: {} }) })
    const told = () => handler.requests.filter((r) => r.kind === 'page.receiving').map((r) => r.receiving)
    const { tabs } = wrapper.vm
    const step = async (change) => {
      change()
      await flushPromises()
    }
    await flushPromises()
    expect(told()).toEqual([false])

    const first = tabs.selected.value
    await step(() => (first.feed.state.isConnected = true))
    await step(() => tabs.add())
    const second = tabs.selected.value
    await step(() => (second.feed.state.link.phase = 'reconnecting'))
    await step(() => (first.feed.state.isConnected = false))
    expect(told()).toEqual([false, true]) // the second tab still is

    await step(() => (second.feed.state.link.phase = 'idle'))
    expect(told()).toEqual([false, true, false])
  })
})
