// A remembered device's saved commands ("命令") and its last sent messages ("最近发送"), which the
// desktop program keeps with the device in its device file. The page holds only the copy it last
// read; every change goes to the program and the copy is read again from its reply.
//
//   const saved = createSavedCommands({ bridge: findDesktop().devices, notify: toast })
//   await saved.open(deviceKey)   // the device the panel sends to, or null: nothing then
//   saved.state                   // reactive { device, commands: [COMMAND…], recent: [SENT…] }
//   await saved.save(name, draft) / rename(name, newName) / remove(name) / recordSent(draft)
//   saved.nameProblem(name, renaming)  why `name` cannot name a command saved (renaming: null) or
//                                      the command `renaming` renamed, or null
// COMMAND is a message plus its `name`, SENT a message plus `sentAt`; a message is
// { destination, headers: [{ name, value }], contentType, body } (see toMessage).
import { reactive } from 'vue'
import { filledRows } from '../stomp/outgoing.js'
import { isUsableName } from '../namePrompt.js'
import { ACTION_FAILED } from './deviceMemory.js'

// A command name the program takes: see isUsableName, and not one of `taken` (the other commands'
// names, where a rename may not take one).
export function commandNameProblem(name, taken = []) {
  if (!isUsableName(name)) return '请输入命令名称'
  if (taken.includes(name)) return '已有同名命令'
  return null
}

// What is stored of a send panel draft: the rows that say something, without the panel's keys.
export function toMessage({ destination, headers, contentType, body }) {
  return {
    destination,
    headers: filledRows(headers).map(({ name, value }) => ({ name, value })),
    contentType,
    body,
  }
}

// bridge: findDesktop().devices (desktop/desktop.js); notify: { error(text) }.
export function createSavedCommands({ bridge, notify, log = console }) {
  const state = reactive({ device: null, commands: [], recent: [] })
  // A reply that comes back after the panel moved on to another device is not applied.
  let opened = 0

  async function ask(action, { quiet = false } = {}) {
    try {
      return await action()
    } catch (error) {
      log.error(`saved commands: ${error?.message ?? error}`)
      if (!quiet) notify.error(ACTION_FAILED)
      return undefined
    }
  }

  async function read(device, ticket) {
    const reply = await ask(() => bridge.commands(device), { quiet: true })
    if (ticket !== opened || !reply) return
    state.commands = reply.commands ?? []
    state.recent = reply.recent ?? []
  }

  async function open(device) {
    const ticket = ++opened
    state.device = device
    state.commands = []
    state.recent = []
    if (device) await read(device, ticket)
  }

  // Each change: asked of the program for the device open now, then the copy read again.
  async function change(action) {
    const { device } = state
    if (!device) return false
    const ticket = opened
    const reply = await ask(() => action(device))
    await read(device, ticket)
    return reply !== undefined
  }

  return {
    state,
    open,
    save: (name, draft) => change((device) => bridge.saveCommand(device, { name, ...toMessage(draft) })),
    rename: (name, newName) => change((device) => bridge.renameCommand(device, name, newName)),
    remove: (name) => change((device) => bridge.deleteCommand(device, name)),
    // Every message sent to the device goes to the top of its recent list (quietly: a send that
    // went out is not reported as failed because the list could not be kept).
    async recordSent(draft) {
      const { device } = state
      if (!device) return
      const ticket = opened
      const reply = await ask(() => bridge.recordSent(device, toMessage(draft)), { quiet: true })
      if (reply && ticket === opened) state.recent = reply.recent ?? []
    },
    // Saving under a taken name replaces that command; a rename may not take another's name.
    nameProblem(name, renaming = null) {
      const others = renaming === null ? [] : state.commands.map((command) => command.name).filter((taken) => taken !== renaming)
      return commandNameProblem(name, others)
    },
    // The destination last sent to, '' before the first send.
    lastDestination: () => state.recent[0]?.destination ?? '',
  }
}
