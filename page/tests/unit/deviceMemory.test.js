// Remembered devices on the page, against a bridge that keeps its list in memory as the desktop
// program does in its file and keyring.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createSettingsState, applySettingsRules } from '../../src/settings/settingsState.js'
import { findDesktop } from '../../src/desktop/desktop.js'
import { installFakeDesktop } from './fakeDesktop.js'
import { fakeDeviceHandler } from './fakeDeviceHandler.js'
import {
  ACTION_FAILED,
  createDeviceMemory,
  deviceKeyOf,
  KEYRING_UNAVAILABLE,
  listFailed,
} from '../../src/devices/deviceMemory.js'

const DEFAULT_ORVESSA = 'https://api.orvessa.example'

let removeDesktop
afterEach(() => removeDesktop?.())

function setUp(options) {
  const handler = fakeDeviceHandler(options)
  removeDesktop = installFakeDesktop(window, handler)
  const bridge = findDesktop(window).devices
  const state = createSettingsState(DEFAULT_ORVESSA)
  applySettingsRules(state, { defaultOrvessaAddress: DEFAULT_ORVESSA })
  const notify = { info: vi.fn(), error: vi.fn() }
  const log = { error: vi.fn() }
  const memory = createDeviceMemory(state, { bridge, notify, log })
  return { handler, state, notify, log, memory }
}

const kelmiraInputs = {
  targetPlatform: 'kelmira',
  targetAddress: 'http://10.0.0.5:8080',
  appId: 'ignored',
  appSecret: 'ignored',
  userToken: 'tok-1',
  deviceUuid: '5f0c8a2e-7d41',
}

describe('device keys', () => {
  it('take the address for Kelmira and the App ID for Orvessa', () => {
    expect(deviceKeyOf(kelmiraInputs)).toEqual({
      platform: 'kelmira', address: 'http://10.0.0.5:8080', uuid: '5f0c8a2e-7d41',
    })
    expect(deviceKeyOf({ ...kelmiraInputs, targetPlatform: 'orvessa' })).toEqual({
      platform: 'orvessa', appId: 'ignored', uuid: '5f0c8a2e-7d41',
    })
  })
})

describe('remembered devices', () => {
  it('remembers a tested device with the secret of its platform and lists it', async () => {
    const { handler, memory } = setUp()
    await memory.remember(kelmiraInputs)
    expect(handler.requests.find((r) => r.kind === 'devices.save')).toEqual({
      kind: 'devices.save', device: deviceKeyOf(kelmiraInputs), secret: 'tok-1',
    })
    expect(memory.devices.value.map((d) => d.uuid)).toEqual(['5f0c8a2e-7d41'])
  })

  it('fills the form from a chosen device, secret included, and resets the results', async () => {
    const { memory, state } = setUp()
    await memory.remember(kelmiraInputs)
    Object.assign(state, { websocketAddress: 'ws://old', validated: true })
    await memory.choose(memory.devices.value[0])
    expect(state).toMatchObject({
      targetPlatform: 'kelmira',
      targetAddress: 'http://10.0.0.5:8080',
      userToken: 'tok-1',
      deviceUuid: '5f0c8a2e-7d41',
      websocketAddress: '',
      validated: false,
    })
  })

  it('fills an Orvessa device on the default address', async () => {
    const { memory, state } = setUp()
    state.targetPlatform = 'kelmira'
    state.targetAddress = 'http://10.0.0.9'
    await memory.remember({ ...kelmiraInputs, targetPlatform: 'orvessa', appId: 'team', appSecret: 'sec' })
    await memory.choose(memory.devices.value[0])
    expect(state).toMatchObject({
      targetPlatform: 'orvessa', targetAddress: DEFAULT_ORVESSA, appId: 'team', appSecret: 'sec',
    })
  })

  it('removes and renames devices', async () => {
    const { handler, memory } = setUp()
    await memory.remember(kelmiraInputs)
    await memory.rename(memory.devices.value[0], 'bench rig')
    expect(memory.devices.value[0].name).toBe('bench rig')
    await memory.remove(memory.devices.value[0])
    expect(memory.devices.value).toEqual([])
    expect(handler.secrets.size).toBe(0)
  })

  it('says once per run that the keyring is unavailable, and leaves the secret empty', async () => {
    const { memory, notify, state } = setUp({ keyring: false })
    await memory.remember(kelmiraInputs)
    state.userToken = 'typed'
    await memory.choose(memory.devices.value[0])
    await memory.remember(kelmiraInputs)
    expect(state.userToken).toBe('')
    expect(notify.info.mock.calls).toEqual([[KEYRING_UNAVAILABLE]])
  })

  it('reports a refused action by a toast and the console, and keeps going', async () => {
    const { memory, notify, log } = setUp()
    await memory.rename({ platform: 'kelmira', address: 'x', uuid: 'gone', name: 'n' }, 'new')
    expect(notify.error).toHaveBeenCalledWith(ACTION_FAILED)
    expect(log.error).toHaveBeenCalledWith('device list: there is no such device')
    await memory.remember(kelmiraInputs)
    expect(memory.devices.value).toHaveLength(1)
  })

  it('says once per run, with the reason, that the list could not be saved', async () => {
    const reason = 'saving the device list: write devices.json: No space left on device'
    const { memory, notify } = setUp({ saveFails: reason })
    await memory.remember(kelmiraInputs)
    await memory.remember({ ...kelmiraInputs, deviceUuid: 'other' })
    expect(notify.error.mock.calls).toEqual([['设备列表保存失败：' + reason]])
    expect(memory.devices.value).toEqual([])
  })

  it('says what happened to the file when the list reply carries it', async () => {
    const problem = 'devices.json could not be read (not valid JSON); it was moved to devices.json.bad-1'
    const { memory, notify } = setUp({ problem })
    await memory.refresh()
    await memory.remember(kelmiraInputs)
    expect(notify.error.mock.calls).toEqual([[listFailed(problem)]])
    expect(memory.devices.value).toHaveLength(1)
  })
})
