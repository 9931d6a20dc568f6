// A stand-in for the desktop program's side of the page channel's device requests, for the page's
// unit tests.

// The program's side of the handler: a list newest first, secrets apart, keyring up or down;
// `saveFails` makes every save fail with that reason, `problem` rides on every list reply.
export function fakeDeviceHandler({ keyring = true, saveFails = null, problem = null } = {}) {
  const devices = []
  const secrets = new Map()
  const id = (d) => JSON.stringify([d.platform, d.address ?? d.appId, d.uuid])
  const requests = []
  const handler = {
    requests,
    devices,
    secrets,
    async postMessage(text) {
      const request = JSON.parse(text)
      requests.push(request)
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
      }
      throw new Error(`unknown request kind ${request.kind}`)
    },
  }
  return handler
}

