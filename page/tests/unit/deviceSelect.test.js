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

  it.each([
    ['删除', true],
    ['取消', false],
  ])('asks before deleting a device and its secret; %s', async (answer, removed) => {
    const handler = fakeDeviceHandler()
    const page = mountPage({ handler })
    await fillKelmira(page)
    await testButton(page).trigger('click')
    await flushPromises()
    document.querySelector('.device-options .remove-device').click()
    const box = await vi.waitFor(() => {
      const found = document.querySelector('.el-message-box')
      if (!found) throw new Error('no question yet')
      return found
    })
    expect(box.querySelector('.el-message-box__message').textContent).toBe('删除设备及其保存的密钥？')
    expect(handler.requests.some((r) => r.kind === 'devices.remove')).toBe(false)
    ;[...box.querySelectorAll('button')].find((b) => b.textContent.trim() === answer).click()
    await vi.waitFor(() => expect(document.querySelector('.el-message-box')?.offsetParent ?? null).toBeNull())
    await flushPromises()
    expect(handler.requests.some((r) => r.kind === 'devices.remove')).toBe(removed)
    expect(document.querySelector('.device-options .el-select-dropdown__item') !== null).toBe(!removed)
  })

  it('shows the chosen device while the settings name it, and none once the UUID is edited', async () => {
    const page = mountPage({ handler: fakeDeviceHandler() })
    await fillKelmira(page)
    await testButton(page).trigger('click')
    await flushPromises()
    const shown = () => page.find('.device-select .el-select__selected-item:not(.is-hidden)').text()
    document.querySelector('.device-options .el-select-dropdown__item').click()
    await flushPromises()
    expect(shown()).toBe('5f0c8a2e Kelmira')
    await page.findAll('.settings-form input:not([type=radio])')[2].setValue('5f0c8a2e-7d41-4b6f')
    expect(shown()).toBe('选择已保存的设备')
    await page.findAll('.settings-form input:not([type=radio])')[2].setValue('5f0c8a2e-7d41-4b6e')
    expect(shown()).toBe('5f0c8a2e Kelmira')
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
