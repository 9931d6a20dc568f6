// The desktop program's list of remembered devices, reached through WebKit's script message
// handler "tessivaneDevices": each request goes out as JSON text and comes back as a promise of
// the reply object. In a plain browser there is no such handler, and so no device list.

export const HANDLER_NAME = 'tessivaneDevices'

export function findDeviceBridge(win = globalThis.window) {
  const handler = win?.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) return null
  const ask = (request) => Promise.resolve(handler.postMessage(JSON.stringify(request)))
  return {
    list: () => ask({ verb: 'list' }),
    save: (device, secret) => ask({ verb: 'save', device, secret }),
    remove: (device) => ask({ verb: 'remove', device }),
    rename: (device, name) => ask({ verb: 'rename', device, name }),
    getSecret: (device) => ask({ verb: 'get-secret', device }),
  }
}
