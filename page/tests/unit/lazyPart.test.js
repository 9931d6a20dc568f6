// A part of the page that loads on first use: shown once loaded; a load that fails says so in a
// toast, renders nothing, and the next use tries again. A module loaded for an action likewise.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { lazyComponent, loadPart } from '../../src/lazyPart.js'

const Part = defineComponent({ props: ['text'], render() { return h('p', { class: 'part' }, this.text) } })

// A page that shows the part while `shown` is true.
function mountHost(part) {
  const shown = ref(true)
  const wrapper = mount(defineComponent({ render: () => h('div', shown.value ? [h(part, { text: 'loaded' })] : []) }))
  return { wrapper, shown }
}

describe('lazyComponent', () => {
  it('shows the part once its module has loaded', async () => {
    const notify = { error: vi.fn() }
    const { wrapper } = mountHost(lazyComponent('消息详情', async () => Part, { notify }))
    await flushPromises()
    expect(wrapper.find('.part').text()).toBe('loaded')
    expect(notify.error).not.toHaveBeenCalled()
  })

  it('tells why a part did not load, shows nothing, and loads it on the next use', async () => {
    const notify = { error: vi.fn() }
    const loader = vi.fn()
      .mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module: /assets/ChartPanel.1234abcd.js'))
      .mockResolvedValueOnce(Part)
    const { wrapper, shown } = mountHost(lazyComponent('数据图表', loader, { notify }))
    await flushPromises()
    expect(notify.error).toHaveBeenCalledExactlyOnceWith(
      '数据图表加载失败：Failed to fetch dynamically imported module: /assets/ChartPanel.1234abcd.js',
    )
    expect(wrapper.html()).toBe('<div>\n  <!---->\n</div>')

    shown.value = false
    await flushPromises()
    shown.value = true
    await flushPromises()
    expect(loader).toHaveBeenCalledTimes(2)
    expect(wrapper.find('.part').text()).toBe('loaded')
    expect(notify.error).toHaveBeenCalledTimes(1)
  })
})

describe('loadPart', () => {
  it('hands over the module, or says why it did not load and hands over nothing', async () => {
    const notify = { error: vi.fn() }
    const module = { ElMessageBox: {} }
    expect(await loadPart('重命名', async () => module, { notify })).toBe(module)
    expect(notify.error).not.toHaveBeenCalled()
    expect(await loadPart('重命名', () => Promise.reject(new TypeError('Importing a module script failed.')), { notify })).toBeUndefined()
    expect(notify.error).toHaveBeenCalledExactlyOnceWith('重命名加载失败：Importing a module script failed.')
  })
})
