// "会话记录": the list of the program's captures and what can be done with each.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import CapturesList from '../../src/captures/CapturesList.vue'
import { FakeCaptures, numbered } from './fakeCaptures.js'

vi.mock('../../src/toast.js', () => ({ toast: { success: vi.fn(), info: vi.fn(), error: vi.fn() } }))
const dialogs = vi.hoisted(() => ({ prompt: vi.fn(), confirm: vi.fn() }))
vi.mock('../../src/messageBox.js', () => ({ ElMessageBox: dialogs }))
import { toast } from '../../src/toast.js'

const stubs = { 'el-dialog': { template: '<div class="el-dialog"><slot /></div>' } }
const start = new Date(2026, 11, 14, 9, 30, 0).getTime()

let fake
let wrapper

async function mountList() {
  fake = new FakeCaptures()
  fake.add(numbered(5), { name: '旧设备', platform: 'orvessa', deviceUuid: 'u-0', startedAt: start - 86_400_000, endedAt: start - 86_400_000 + 65_000, size: 2048 })
  fake.add(numbered(2), { name: '温湿度计', platform: 'kelmira', deviceUuid: 'u-1', startedAt: start, endedAt: null, recording: true, size: 512 })
  wrapper = mount(CapturesList, { attachTo: document.body, props: { captures: fake.api() }, global: { stubs } })
  await settle()
}

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await fake.settled()
    await flushPromises()
  }
}
const rows = () => wrapper.findAll('.el-table__body tr').map((row) => row.findAll('td').map((cell) => cell.text()))
const button = (row, name) => wrapper.findAll('.el-table__body tr')[row].find(`.capture-${name}`)

beforeEach(() => vi.clearAllMocks())
afterEach(() => wrapper.unmount())

describe('captures list', () => {
  it('lists the captures newest first, the one being written marked', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(start + 3_723_000)
    await mountList()
    vi.useRealTimers()
    expect(rows().map((cells) => cells.slice(0, 6))).toEqual([
      ['温湿度计记录中', 'Kelmira边缘计算系统', '2026-12-14 09:30:00', '1:02:03', '2', '512 B'],
      ['旧设备', 'Orvessa云平台', '2026-12-13 09:30:00', '1:05', '5', '2.0 KB'],
    ])
    expect(button(0, 'delete').attributes('disabled')).toBeDefined()
    expect(button(1, 'delete').attributes('disabled')).toBeUndefined()
  })

  it('opens a capture', async () => {
    await mountList()
    await button(1, 'open').trigger('click')
    expect(wrapper.emitted('open')[0][0]).toMatchObject({ name: '旧设备', count: 5 })
  })

  it('renames, and deletes only after the confirmation', async () => {
    await mountList()
    dialogs.prompt.mockResolvedValueOnce({ value: ' 新名字 ' })
    await button(1, 'rename').trigger('click')
    await settle()
    expect(fake.sent('captures.rename')).toEqual([{ capture: 'c1', name: '新名字' }])
    expect(rows()[1][0]).toBe('新名字')

    dialogs.confirm.mockRejectedValueOnce('cancel')
    await button(1, 'delete').trigger('click')
    await settle()
    expect(fake.sent('captures.delete')).toEqual([])
    dialogs.confirm.mockResolvedValueOnce('confirm')
    await button(1, 'delete').trigger('click')
    await settle()
    expect(dialogs.confirm.mock.calls[1][0]).toBe('将“新名字”移到回收站？')
    expect(fake.sent('captures.delete')).toEqual([{ capture: 'c1' }])
    expect(rows()).toHaveLength(1)
  })

  it('imports a file as a new capture, or says which line it could not read', async () => {
    await mountList()
    fake.importFailure = '第 3 行无法读取：缺少 time'
    await wrapper.find('.captures-import').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('导入失败：第 3 行无法读取：缺少 time')
    expect(rows()).toHaveLength(2)
    fake.importFailure = null
    await wrapper.find('.captures-import').trigger('click')
    await settle()
    expect(rows()[0][0]).toBe('imported')
  })

  it('sets the storage budget in bytes', async () => {
    await mountList()
    const input = wrapper.find('.captures-budget input')
    expect(input.element.value).toBe('2.00')
    await input.setValue('5')
    await input.trigger('change')
    await settle()
    expect(fake.sent('captures.setBudget')).toEqual([{ budget: 5 * 1024 ** 3 }])
  })
})
