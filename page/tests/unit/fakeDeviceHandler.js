// A stand-in for the desktop program's side of the page channel's device requests, for the page's
// unit tests.

// The program's side of the handler: a list newest first, secrets apart, keyring up or down;
// `saveFails` makes every save fail with that reason, `problem` rides on every list reply. Each
// device's saved commands and sent messages (newest first, 20 at most, a repeat moving to the top)
// are kept apart by device as the program keeps them in its file. `openTabs` is what tabs.load
// answers, and each tabs.save replaces it; the tabs' requests go to `tabRequests`, apart from the
// device requests, which they interleave with at their own pace.
export function fakeDeviceHandler({
  keyring = true,
  saveFails = null,
  problem = null,
  openTabs = { tabs: [], selected: 0 },
} = {}) {
  const devices = []
  const secrets = new Map()
  const kept = new Map() // device id → { commands, recent }
  const id = (d) => JSON.stringify([d.platform, d.address ?? d.appId, d.uuid])
  const requests = []
  const tabRequests = []
  const handler = {
    requests,
    tabRequests,
    devices,
    secrets,
    openTabs,
    async postMessage(text) {
      const request = JSON.parse(text)
      ;(request.kind.startsWith('tabs.') ? tabRequests : requests).push(request)
      const key = request.device
      const at = key ? devices.findIndex((d) => id(d) === id(key)) : -1
      switch (request.kind) {
        case 'devices.list':
          return { devices: structuredClone(devices), ...(problem ? { problem } : {}) }
        case 'devices.save': {
          if (saveFails) throw new Error(saveFails)
          const known = at >= 0 ? devices.splice(at, 1)[0] : null
          const device = { ...key, name: known?.name ?? `${key.uuid.slice(0, 8)} Kelmira`, lastUsed: 1 }
          devices.unshift(device)
          if (keyring) secrets.set(id(key), request.secret)
          return { device, keyring }
        }
        case 'devices.remove':
          if (at >= 0) devices.splice(at, 1)
          secrets.delete(id(key))
          return { removed: at >= 0, keyring }
        case 'devices.rename':
          if (at < 0) throw new Error('there is no such device')
          devices[at].name = request.name
          return { device: devices[at], keyring }
        case 'devices.get-secret':
          return { secret: keyring ? (secrets.get(id(key)) ?? null) : null, keyring }
        case 'tabs.load':
          return structuredClone(handler.openTabs)
        case 'tabs.save':
          handler.openTabs = { tabs: request.tabs, selected: request.selected }
          return {}
      }
      if (COMMAND_KINDS.has(request.kind)) {
        if (at < 0) {
          if (request.kind === 'devices.commands') return { commands: [], recent: [] }
          throw new Error('there is no such device')
        }
        if (!kept.has(id(key))) kept.set(id(key), { commands: [], recent: [] })
        return answerCommands(request, kept.get(id(key)))
      }
      // The page tells whether it is receiving; the program only takes note.
      if (request.kind === 'page.receiving') return {}
      throw new Error(`unknown request kind ${request.kind}`)
    },
  }
  return handler
}


const COMMAND_KINDS = new Set([
  'devices.commands',
  'devices.save-command',
  'devices.rename-command',
  'devices.delete-command',
  'devices.record-sent',
])

function answerCommands(request, { commands, recent }) {
  const named = (name) => commands.findIndex((command) => command.name === name)
  switch (request.kind) {
    case 'devices.commands':
      return structuredClone({ commands, recent })
    case 'devices.save-command': {
      const at = named(request.command.name)
      if (at >= 0) commands[at] = request.command
      else commands.push(request.command)
      return { command: request.command }
    }
    case 'devices.rename-command': {
      const at = named(request.name)
      if (at < 0) throw new Error('there is no such command')
      if (named(request.newName) >= 0) throw new Error(`a command named ${request.newName} exists`)
      commands[at].name = request.newName
      return { command: commands[at] }
    }
    case 'devices.delete-command': {
      const at = named(request.name)
      if (at >= 0) commands.splice(at, 1)
      return { removed: at >= 0 }
    }
    case 'devices.record-sent': {
      const same = recent.findIndex(({ sentAt, ...message }) => JSON.stringify(message) === JSON.stringify(request.message))
      if (same >= 0) recent.splice(same, 1)
      recent.unshift({ ...request.message, sentAt: Date.now() })
      recent.splice(20)
      return structuredClone({ recent })
    }
  }
  throw new Error(`unknown request kind ${request.kind}`)
}
