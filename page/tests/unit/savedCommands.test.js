// A remembered device's saved commands and sent messages on the page, against a device handler
// that keeps them in memory as the desktop program does in its device file.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { findDesktop } from '../../src/desktop/desktop.js'
import { ACTION_FAILED } from '../../src/devices/deviceMemory.js'
import { commandNameProblem, createSavedCommands } from '../../src/devices/savedCommands.js'
import { installFakeDesktop } from './fakeDesktop.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'

const PUMP = { platform: 'kelmira', address: 'http://10.0.0.5:8080', uuid: 'pump-1' }
const FAN = { platform: 'orvessa', appId: 'app-7', uuid: 'fan-2' }

let removeDesktop
afterEach(() => removeDesktop?.())

// The handler with PUMP and FAN remembered, and the page's copy of the saved commands over it.
async function setUp() {
  const handler = fakeDeviceHandler()
  removeDesktop = installFakeDesktop(window, handler)
  const bridge = findDesktop(window).devices
  await bridge.save(PUMP, 'secret')
  await bridge.save(FAN, 'secret')
  const notify = { error: vi.fn() }
  const saved = createSavedCommands({ bridge, notify, log: { error: vi.fn() } })
  return { handler, bridge, notify, saved }
}

const draft = (body, more = {}) => ({
  destination: '/app/pump-1/commands',
  contentType: 'application/json',
  headers: [],
  body,
  ...more,
})

describe('saved commands', () => {
  it('saves a draft under a name without its empty header rows, replaces by name, renames and deletes', async () => {
    const { saved, handler } = await setUp()
    await saved.open(PUMP)
    const rows = [{ key: 1, name: 'x-at', value: '10:00' }, { key: 2, name: '', value: '' }]
    expect(await saved.save('ping', draft('{"ping":1}', { headers: rows }))).toBe(true)
    expect(handler.requests.at(-2)).toEqual({
      kind: 'devices.save-command',
      device: PUMP,
      command: {
        name: 'ping',
        destination: '/app/pump-1/commands',
        headers: [{ name: 'x-at', value: '10:00' }],
        contentType: 'application/json',
        body: '{"ping":1}',
      },
    })
    await saved.save('slow', draft('{"interval_ms":5000}'))
    await saved.save('ping', draft('{"ping":2}'))
    expect(saved.state.commands.map(({ name, body }) => [name, body])).toEqual([
      ['ping', '{"ping":2}'],
      ['slow', '{"interval_ms":5000}'],
    ])

    expect(await saved.rename('slow', '慢速')).toBe(true)
    expect(await saved.remove('ping')).toBe(true)
    expect(saved.state.commands.map(({ name }) => name)).toEqual(['慢速'])

    // Kept per device: another device has none of them.
    await saved.open(FAN)
    expect(saved.state.commands).toEqual([])
    await saved.open(PUMP)
    expect(saved.state.commands.map(({ name }) => name)).toEqual(['慢速'])
  })

  it('keeps the sent messages newest first; the last destination is the newest one', async () => {
    const { saved } = await setUp()
    await saved.open(PUMP)
    expect(saved.lastDestination()).toBe('')
    await saved.recordSent(draft('{"ping":1}'))
    await saved.recordSent(draft('reboot', { destination: '/app/pump-1/admin', contentType: 'text/plain' }))
    expect(saved.state.recent.map(({ destination, body }) => [destination, body])).toEqual([
      ['/app/pump-1/admin', 'reboot'],
      ['/app/pump-1/commands', '{"ping":1}'],
    ])
    expect(saved.lastDestination()).toBe('/app/pump-1/admin')
    // Read again when the device is opened again, as after a restart.
    await saved.open(FAN)
    expect(saved.lastDestination()).toBe('')
    await saved.open(PUMP)
    expect(saved.lastDestination()).toBe('/app/pump-1/admin')
  })

  it('says a refused change in a toast and keeps the list as the program has it', async () => {
    const { saved, notify } = await setUp()
    await saved.open(PUMP)
    await saved.save('a', draft('1'))
    await saved.save('b', draft('2'))
    // The dialogs ask first; the program refuses what gets past them.
    expect(saved.nameProblem('b')).toBe(null)
    expect(saved.nameProblem('b', 'a')).toBe('已有同名命令')
    expect(saved.nameProblem('a', 'a')).toBe(null)
    expect(await saved.rename('a', 'b')).toBe(false)
    expect(notify.error).toHaveBeenCalledWith(ACTION_FAILED)
    expect(saved.state.commands.map(({ name }) => name)).toEqual(['a', 'b'])
  })

  it('does nothing without a device, and a recent list that cannot be kept is not an error of the send', async () => {
    const { saved, notify, handler } = await setUp()
    await saved.open(null)
    const asked = handler.requests.length
    expect(await saved.save('ping', draft('{}'))).toBe(false)
    await saved.recordSent(draft('{}'))
    expect(handler.requests.length).toBe(asked)

    // A device the program does not know (forgotten meanwhile): its lists are empty, and a send
    // to it is not reported as a failure.
    await saved.open({ ...PUMP, uuid: 'gone' })
    await saved.recordSent(draft('{}'))
    expect(saved.state.recent).toEqual([])
    expect(notify.error).not.toHaveBeenCalled()
  })

  it('applies no reply that comes back after another device was opened', async () => {
    const replies = []
    const bridge = { commands: () => new Promise((resolve) => replies.push(resolve)) }
    const saved = createSavedCommands({ bridge, notify: { error: vi.fn() } })
    const first = saved.open(PUMP)
    const second = saved.open(FAN)
    replies[1]({ commands: [{ name: 'fan' }], recent: [] })
    replies[0]({ commands: [{ name: 'pump' }], recent: [] })
    await Promise.all([first, second])
    expect(saved.state.device).toEqual(FAN)
    expect(saved.state.commands).toEqual([{ name: 'fan' }])
  })
})

describe('command names', () => {
  it.each([
    ['ping', [], null],
    ['', [], '请输入命令名称'],
    ['   ', [], '请输入命令名称'],
    ['名'.repeat(85), [], null], // 255 bytes of UTF-8
    ['名'.repeat(86), [], '请输入命令名称'], // 258 bytes
    ['ping', ['slow', 'ping'], '已有同名命令'],
  ])('%j among %j: %j', (name, taken, problem) => {
    expect(commandNameProblem(name, taken)).toBe(problem)
  })
})
