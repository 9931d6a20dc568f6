// The "最近设备" select on the page: shown only where the desktop program's bridge exists, fed by
// passed parameter tests, and filling the form from a chosen device.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { installFakeDesktop } from './fakeDesktop.js'
import { mountDebugPage } from './mountDebugPage.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'

let wrapper, removeDesktop
afterEach(() => {
  wrapper?.unmount()
  removeDesktop?.()
  removeDesktop = undefined
  document.body.innerHTML = ''
})

function mountPage({ handler } = {}) {
  if (handler) removeDesktop = installFakeDesktop(window, handler)
  const reply = { code: 200, data: { websocket: 'ws://127.0.0.1:9/stomp', topic: '/topic/t' } }
  const http = { get: vi.fn(async () => ({ data: reply })) }
  wrapper = mountDebugPage(http)
  return wrapper
}

async function fillKelmira(page) {
  await page.find('.settings-form input[type=radio][value=kelmira]').setValue(true)
  const inputs = page.findAll('.settings-form input:not([type=radio])')
  await inputs[0].setValue('http://10.0.0.5:8080')
  await inputs[1].setValue('tok-1')
  await inputs[2].setValue('5f0c8a2e-7d41-4b6e')
}

const testButton = (page) => page.findAll('.settings-form button').find((b) => b.text() === '参数测试')

describe('recent devices select', () => {
  it('is not there in a plain browser', () => {
    const page = mountPage()
    expect(page.find('.device-select').exists()).toBe(false)
    expect(page.text()).not.toContain('最近设备')
  })

  it('sits above the settings form with its label and placeholder', async () => {
    const page = mountPage({ handler: fakeDeviceHandler() })
    await flushPromises()
    const form = page.find('.device-form')
    expect(form.find('.el-form-item__label').text()).toBe('最近设备')
    expect(page.find('.device-select').text()).toContain('选择已保存的设备')
    const html = page.html()
    expect(html.indexOf('device-form')).toBeLessThan(html.indexOf('settings-form'))
  })

  it('remembers a device when its parameter test passes and lists it with platform and UUID', async () => {
    const handler = fakeDeviceHandler()
    const page = mountPage({ handler })
    await fillKelmira(page)
    await testButton(page).trigger('click')
    await flushPromises()
    expect(handler.requests.find((r) => r.kind === 'devices.save')).toMatchObject({
      device: { platform: 'kelmira', address: 'http://10.0.0.5:8080', uuid: '5f0c8a2e-7d41-4b6e' },
      secret: 'tok-1',
    })
    const option = document.querySelector('.device-options .el-select-dropdown__item')
    expect(option.querySelector('.device-name').textContent).toBe('5f0c8a2e Kelmira')
    expect(option.querySelector('.device-detail').textContent).toBe(
      'Kelmira边缘计算系统 · 5f0c8a2e-7d41-4b6e',
    )
    expect([...option.querySelectorAll('button')].map((b) => b.textContent.trim())).toEqual([
      '重命名', '删除',
    ])
  })

  it('deletes a device from its entry', async () => {
    const handler = fakeDeviceHandler()
    const page = mountPage({ handler })
    await fillKelmira(page)
    await testButton(page).trigger('click')
    await flushPromises()
    document.querySelector('.device-options .remove-device').click()
    await flushPromises()
    expect(handler.requests.at(-2).kind).toBe('devices.remove')
    expect(document.querySelector('.device-options .el-select-dropdown__item')).toBeNull()
  })

  it('renames a device through the prompt, which loads with its first use', async () => {
    const handler = fakeDeviceHandler()
    const page = mountPage({ handler })
    await fillKelmira(page)
    await testButton(page).trigger('click')
    await flushPromises()
    document.querySelector('.device-options .rename-device').click()
    const input = await vi.waitFor(() => {
      const found = document.querySelector('.el-message-box input')
      if (!found) throw new Error('no prompt yet')
      return found
    })
    expect(document.querySelector('.el-message-box__title').textContent).toBe('重命名')
    expect(input.value).toBe('5f0c8a2e Kelmira')
    input.value = '泵房'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    ;[...document.querySelectorAll('.el-message-box button')].find((b) => b.textContent.trim() === '确定').click()
    await vi.waitFor(() => expect(handler.requests.at(-2)).toMatchObject({ kind: 'devices.rename', name: '泵房' }))
    await flushPromises()
    expect(document.querySelector('.device-options .device-name').textContent).toBe('泵房')
  })

  it('is disabled while connected', async () => {
    const page = mountPage({ handler: fakeDeviceHandler() })
    await flushPromises()
    page.vm.feed.state.isConnected = true
    await flushPromises()
    expect(page.find('.device-select .is-disabled').exists()).toBe(true)
  })
})
