// Remembered devices on the page: the list newest use first, remembering a device whose parameter
// test passed, filling the form from a chosen one (its secret from the keyring), removing and
// renaming. Free of the DOM so it can be tested alone.
import { ref } from 'vue'
import { PLATFORMS, secretField } from '../settings/platforms.js'

export const KEYRING_UNAVAILABLE = '系统密钥环不可用，密钥不会被保存'
export const ACTION_FAILED = '设备列表操作失败'
// The device list could not be kept (a failed save, a file moved aside or left alone), with the
// program's reason.
export const listFailed = (reason) => `设备列表保存失败：${reason}`

// What identifies a device: the platform, the account its lookup is made with and the UUID.
export function deviceKeyOf(inputs) {
  const { account } = PLATFORMS[inputs.targetPlatform]
  return { platform: inputs.targetPlatform, uuid: inputs.deviceUuid, [account.key]: inputs[account.field] }
}

function keyOfDevice(device) {
  const { platform, uuid } = device
  const { account } = PLATFORMS[platform]
  return { platform, [account.key]: device[account.key], uuid }
}

export function deviceId(device) {
  return JSON.stringify(keyOfDevice(device))
}

// state: the page state; bridge: findDesktop().devices (desktop/desktop.js);
// notify: { info(text), error(text) }.
export function createDeviceMemory(state, { bridge, notify, log = console }) {
  const devices = ref([])
  let keyringNoticeShown = false
  let listFailureShown = false

  // Once per run: the keyring could not be used, so secrets are neither saved nor read.
  function noteKeyring(reply) {
    if (reply?.keyring !== false || keyringNoticeShown) return
    keyringNoticeShown = true
    notify.info(KEYRING_UNAVAILABLE)
  }

  // Once per run: what happens to the list on its own is said, not only logged; the user's own
  // actions each get their toast.
  function noteListFailure(reason) {
    if (listFailureShown) return
    listFailureShown = true
    notify.error(listFailed(reason))
  }

  async function attempt(action, { toast }) {
    try {
      const reply = await action()
      if (reply?.problem) noteListFailure(reply.problem)
      return reply
    } catch (error) {
      const reason = error?.message ?? String(error)
      log.error(`device list: ${reason}`)
      if (toast) notify.error(ACTION_FAILED)
      else noteListFailure(reason)
      return undefined
    }
  }

  async function refresh() {
    const reply = await attempt(() => bridge.list(), { toast: false })
    if (reply) devices.value = reply.devices
  }

  // After a passed parameter test, with the inputs it was run on.
  async function remember(inputs) {
    const secret = inputs[secretField(inputs.targetPlatform)]
    const reply = await attempt(() => bridge.save(deviceKeyOf(inputs), secret), { toast: false })
    noteKeyring(reply)
    await refresh()
  }

  // Fills the form as typing would (so the results are reset); it does not connect.
  async function choose(device) {
    const field = secretField(device.platform)
    const { account } = PLATFORMS[device.platform]
    state.targetPlatform = device.platform
    state[account.field] = device[account.key]
    state.deviceUuid = device.uuid
    state[field] = ''
    const reply = await attempt(() => bridge.getSecret(keyOfDevice(device)), { toast: true })
    noteKeyring(reply)
    if (typeof reply?.secret === 'string') state[field] = reply.secret
  }

  async function remove(device) {
    const reply = await attempt(() => bridge.remove(keyOfDevice(device)), { toast: true })
    noteKeyring(reply)
    await refresh()
  }

  async function rename(device, name) {
    const reply = await attempt(() => bridge.rename(keyOfDevice(device), name), { toast: true })
    noteKeyring(reply)
    await refresh()
  }

  // The remembered device with this key, or undefined.
  const find = (key) => devices.value.find((device) => deviceId(device) === deviceId(key))

  return { devices, refresh, remember, choose, remove, rename, find }
}
