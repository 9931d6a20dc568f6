// A body of many megabytes in the inspector: its head and a button, the whole only on request,
// drawn a piece per frame.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { nextTick } from 'vue'
import { SHOWN_BODY_BYTES } from '../../src/log/entry.js'
import LongText from '../../src/workbench/LongText.vue'
import MessageInspector from '../../src/workbench/MessageInspector.vue'
import { TEXT_PIECE_CHARS, textPieces } from '../../src/log/textPieces.js'

let wrapper
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('cutting a long text into pieces', () => {
  const size = 8
  it.each([
    ['short', 'abc', ['abc']],
    ['empty', '', ['']],
    ['exactly one piece', '12345678', ['12345678']],
    ['no line break: full pieces', '1234567890abcdefXY', ['12345678', '90abcdef', 'XY']],
    ['a line break in the last quarter ends the piece', '123456\n890ab', ['123456\n', '890ab']],
    ['a line break earlier does not', '12\n4567890ab', ['12\n45678', '90ab']],
    ['a surrogate pair stays whole', '1234567😀9', ['1234567', '😀9']],
  ])('%s', (_, text, pieces) => {
    expect(textPieces(text, size)).toEqual(pieces)
  })

  it('gives back the whole text and no piece over the size, for a text of megabytes', () => {
    const text = '{"v":"é😀\\n"},\n'.repeat(200_000)
    const pieces = textPieces(text)
    expect(pieces.join('')).toBe(text)
    expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThanOrEqual(TEXT_PIECE_CHARS)
    expect(pieces.length).toBeGreaterThan(text.length / TEXT_PIECE_CHARS)
  })
})

describe('drawing a long text', () => {
  it('adds one piece a frame until the whole is there, and a new text stops the old one', async () => {
    const frames = []
    const text = 'x'.repeat(3 * TEXT_PIECE_CHARS + 10)
    wrapper = mount(LongText, { props: { text, nextFrame: (callback) => frames.push(callback) } })
    const shownPieces = () => wrapper.findAll('.long-text-piece').length
    expect(shownPieces()).toBe(1)
    frames.shift()()
    await nextTick()
    expect(shownPieces()).toBe(2)
    while (frames.length) frames.shift()()
    await nextTick()
    expect(shownPieces()).toBe(4)
    expect(wrapper.text()).toBe(text)

    await wrapper.setProps({ text: 'y'.repeat(2 * TEXT_PIECE_CHARS) })
    expect(wrapper.text()).toBe('y'.repeat(TEXT_PIECE_CHARS))
    while (frames.length) frames.shift()()
    await nextTick()
    expect(wrapper.text()).toBe('y'.repeat(2 * TEXT_PIECE_CHARS))
  })
})

describe('a long body in the inspector', () => {
  const entry = (body) => ({ body, size: new TextEncoder().encode(body).length, arrivedAt: new Date(0), headers: { destination: '/topic/d' }, direction: 'in' })
  const mountInspector = (body) => {
    wrapper = mount(MessageInspector, { props: { entry: entry(body) }, global: { plugins: [ElementPlus] } })
    return wrapper
  }
  // Valid JSON of about 300 kB, with characters of two and four bytes.
  const hugeJson = JSON.stringify({ items: Array.from({ length: 20_000 }, (_, n) => ({ n, t: 'é😀' })) })
  const hugeBytes = new TextEncoder().encode(hugeJson).length

  it('shows the head, the size and a button, and no tree', async () => {
    mountInspector(hugeJson)
    expect(wrapper.find('.json-tree').exists()).toBe(false)
    await expect.poll(() => wrapper.find('.inspector-head').attributes('data-complete')).toBe('true')
    const head = wrapper.find('.inspector-head').text()
    expect(hugeJson.startsWith(head)).toBe(true)
    expect(new TextEncoder().encode(head).length).toBeLessThanOrEqual(SHOWN_BODY_BYTES)
    expect(head.length).toBeGreaterThan(SHOWN_BODY_BYTES / 4)
    expect(wrapper.find('.inspector-truncated-size').text()).toBe(`…（已截断，共 ${hugeBytes} 字节）`)
    expect(wrapper.find('.show-whole').text()).toBe(`显示全部（${hugeBytes} 字节）`)
  })

  it('shows the whole body once asked, and the head again for the next message', async () => {
    mountInspector(hugeJson)
    await wrapper.find('.show-whole').trigger('click')
    await expect.poll(() => wrapper.find('.inspector-whole').text().length, { timeout: 5000 }).toBe(hugeJson.length)
    expect(wrapper.find('.inspector-whole').text()).toBe(hugeJson)
    expect(wrapper.find('.show-whole').exists()).toBe(false)

    await wrapper.setProps({ entry: entry(`${hugeJson} `) })
    expect(wrapper.find('.inspector-whole').exists()).toBe(false)
    expect(wrapper.find('.show-whole').exists()).toBe(true)
  })

  it('compared with the previous message, tells only whether it is the same', async () => {
    const previous = entry(hugeJson.replace('"n":0', '"n":-1'))
    wrapper = mount(MessageInspector, { props: { entry: entry(hugeJson), findPrevious: () => previous }, global: { plugins: [ElementPlus] } })
    await wrapper.find('.compare-button').trigger('click')
    expect(wrapper.findAll('.message-diff > *').map((row) => row.text())).toEqual([
      `与上一条不同：${hugeBytes + 1} 字节 → ${hugeBytes} 字节`,
      '消息体超过 64 KB，只比较是否相同',
    ])
    await wrapper.setProps({ entry: previous })
    expect(wrapper.find('.message-diff').text()).toContain('与上一条相同')
  })

  it('shows a body within the limit whole, as a tree when it is JSON', () => {
    const body = JSON.stringify({ text: 'z'.repeat(SHOWN_BODY_BYTES - 20) })
    mountInspector(body)
    expect(wrapper.find('.json-tree').exists()).toBe(true)
    expect(wrapper.find('.show-whole').exists()).toBe(false)
  })
})
