// The desktop program's relay as the page sees it, for the Chromium suites: the root element
// marked, the page's requests answered as messages. It remembers devices with their saved commands
// and sent messages in the page's memory, and takes the captures' writes and the open tabs without
// keeping them.
//   await installDesktopRelay(page, { recent: [SENT…], saveFails: false })
//   await page.evaluate(() => window.deviceRequests)   // every device request, in order
// recent: the sent messages each device has when first remembered; saveFails: remembering fails.
export async function installDesktopRelay(page, options = {}) {
  await page.addInitScript(({ recent = [], saveFails = false }) => {
    const devices = []
    const kept = new Map() // device uuid → { commands, recent }
    window.deviceRequests = []
    const keptFor = (device) => {
      if (!devices.some((known) => known.uuid === device.uuid)) throw new Error('there is no such device')
      if (!kept.has(device.uuid)) kept.set(device.uuid, { commands: [], recent: structuredClone(recent) })
      return kept.get(device.uuid)
    }
    let saved = 0
    const answers = {
      'devices.list': () => ({ devices }),
      'devices.save': ({ device }) => {
        if (saveFails) throw new Error('the device file is not writable')
        if (!devices.some((known) => known.uuid === device.uuid)) devices.unshift({ ...device, name: device.uuid })
        return { device: devices[0], keyring: true }
      },
      'devices.get-secret': () => ({ secret: null, keyring: true }),
      'devices.commands': ({ device }) =>
        devices.some((known) => known.uuid === device.uuid) ? keptFor(device) : { commands: [], recent: [] },
      'devices.save-command': ({ device, command }) => {
        const { commands } = keptFor(device)
        const at = commands.findIndex((known) => known.name === command.name)
        commands.splice(at >= 0 ? at : commands.length, at >= 0 ? 1 : 0, command)
        return { command }
      },
      'devices.rename-command': ({ device, name, newName }) => {
        const command = keptFor(device).commands.find((known) => known.name === name)
        command.name = newName
        return { command }
      },
      'devices.delete-command': ({ device, name }) => {
        const { commands } = keptFor(device)
        const at = commands.findIndex((known) => known.name === name)
        if (at >= 0) commands.splice(at, 1)
        return { removed: at >= 0 }
      },
      'devices.record-sent': ({ device, message }) => {
        const list = keptFor(device).recent
        list.unshift({ ...message, sentAt: Date.now() })
        list.splice(20)
        return { recent: list }
      },
      'tabs.load': () => ({ tabs: [], selected: 0 }),
      'tabs.save': () => ({}),
      'captures.start': () => ({ capture: 1 }),
      'captures.append': ({ messages }) => ({ saved: (saved += messages.length) }),
      'captures.end': () => ({ saved }),
    }
    addEventListener('message', (event) => {
      if (typeof event.data !== 'string' || !event.data.startsWith('{"channel":"tessivane","request":')) return
      const { request: id, text } = JSON.parse(event.data)
      const request = JSON.parse(text)
      if (request.kind.startsWith('devices.')) window.deviceRequests.push(request)
      let outcome
      try {
        const answer = answers[request.kind]
        if (!answer) throw new Error(`unknown request kind ${request.kind}`)
        outcome = { value: structuredClone(answer(request)) }
      } catch (error) {
        outcome = { error: error.message }
      }
      postMessage(JSON.stringify({ channel: 'tessivane', reply: id, ...outcome }), location.origin)
    })
    const mark = () => document.documentElement?.setAttribute('data-tessivane-desktop', '')
    if (document.documentElement) mark()
    else new MutationObserver((_, watcher) => mark() && watcher.disconnect()).observe(document, { childList: true })
  }, options)
}
