// The desktop program, as the page reaches it: one WebKit script message handler, the page
// channel, takes every request as JSON text {kind, ...fields} and answers each with a promise of
// its reply (or a rejection saying why). contract.json holds the channel's name and the request
// kinds, the same as the program's list (shell/page_contract.h); each kind has its function here.
// In a plain browser there is no channel, and findDesktop gives null.
import contract from './contract.json'

export const CHANNEL = contract.channel
export const REQUEST = Object.freeze({ ...contract.requestKinds })
const KINDS = new Set(Object.values(REQUEST))

export function findDesktop(win = globalThis.window) {
  const handler = win?.webkit?.messageHandlers?.[CHANNEL]
  if (!handler) return null
  const ask = (kind, fields = {}) => {
    if (!KINDS.has(kind)) return Promise.reject(new Error(`unknown request kind ${kind}`))
    return Promise.resolve(handler.postMessage(JSON.stringify({ kind, ...fields })))
  }
  return {
    // Any request of the contract: ask(kind, fields) resolves to the reply, rejects with the reason.
    ask,
    // Remembered devices; `device` is a device key {platform, address | appId, uuid}.
    devices: {
      list: () => ask(REQUEST.devicesList),
      save: (device, secret) => ask(REQUEST.devicesSave, { device, secret }),
      remove: (device) => ask(REQUEST.devicesRemove, { device }),
      rename: (device, name) => ask(REQUEST.devicesRename, { device, name }),
      getSecret: (device) => ask(REQUEST.devicesGetSecret, { device }),
    },
    // Saves the file behind the page's object URL `url` through the save dialog, offering `name`.
    // Replies once it has ended: {outcome: 'saved' | 'cancelled'} or {outcome: 'failed', reason}.
    saveDownload: (url, name) => ask(REQUEST.downloadSave, { url, name }),
  }
}
