// The desktop program, as the page reaches it: one page channel takes every request as JSON text
// {kind, ...fields} and answers each with a promise of its reply (or a rejection saying why).
// contract.json holds the channel's names and the request kinds, the same as the program's list
// (shell/page_contract.h); each kind has its function here.
//
// The channel is not in the page's own scripts' reach: the program's relay in the top frame passes
// requests on, and the two talk through the window's messages, which the relay takes only from the
// top frame itself. It marks the root element when it is there; in a plain browser it is not, and
// findDesktop gives null.
import contract from './contract.json'

export const CHANNEL = contract.channel
export const PRESENCE_ATTRIBUTE = contract.presenceAttribute
export const REQUEST = Object.freeze({ ...contract.requestKinds })
const KINDS = new Set(Object.values(REQUEST))

let lastRequestId = 0  // shared by every desktop on the page, so that replies never mix

// Posts request texts to the relay and settles each with the relay's reply.
function relayTo(win) {
  const pending = new Map()
  win.addEventListener('message', (event) => {
    if (event.source !== win || typeof event.data !== 'string') return
    let message
    try {
      message = JSON.parse(event.data)
    } catch {
      return
    }
    const settle = message?.channel === CHANNEL && pending.get(message.reply)
    if (!settle) return
    pending.delete(message.reply)
    if ('error' in message) settle.reject(new Error(message.error))
    else settle.resolve(message.value)
  })
  return (text) => new Promise((resolve, reject) => {
    const id = ++lastRequestId
    pending.set(id, { resolve, reject })
    win.postMessage(JSON.stringify({ channel: CHANNEL, request: id, text }), win.location.origin)
  })
}

export function findDesktop(win = globalThis.window) {
  if (!win?.document?.documentElement?.hasAttribute(PRESENCE_ATTRIBUTE)) return null
  const post = relayTo(win)
  const ask = (kind, fields = {}) => {
    if (!KINDS.has(kind)) return Promise.reject(new Error(`unknown request kind ${kind}`))
    return post(JSON.stringify({ kind, ...fields }))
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
      // Its saved commands and recently sent messages: {commands: [...], recent: [...]}. A message
      // is {destination, headers: [{name, value}], contentType, body}; a command adds its name.
      commands: (device) => ask(REQUEST.devicesCommands, { device }),
      saveCommand: (device, command) => ask(REQUEST.devicesSaveCommand, { device, command }),
      renameCommand: (device, name, newName) =>
        ask(REQUEST.devicesRenameCommand, { device, name, newName }),
      deleteCommand: (device, name) => ask(REQUEST.devicesDeleteCommand, { device, name }),
      // Puts the message at the top of the device's sent messages; replies {recent: [...]}.
      recordSent: (device, message) => ask(REQUEST.devicesRecordSent, { device, message }),
    },
    // The device tabs open in the window, kept for the next start: {tabs: [{device: key | null,
    // folded}], selected}; load resolves to no tabs when none were kept.
    tabs: {
      load: () => ask(REQUEST.tabsLoad),
      save: (open) => ask(REQUEST.tabsSave, open),
    },
    // The program's captures of connections, one SQLite file each (README "Capture files"); the
    // replies are described where captures/ uses them.
    captures: {
      start: (details) => ask(REQUEST.capturesStart, details),
      append: (capture, messages) => ask(REQUEST.capturesAppend, { capture, messages }),
      end: (capture) => ask(REQUEST.capturesEnd, { capture }),
      list: () => ask(REQUEST.capturesList),
      rename: (capture, name) => ask(REQUEST.capturesRename, { capture, name }),
      remove: (capture) => ask(REQUEST.capturesDelete, { capture }),
      setBudget: (budget) => ask(REQUEST.capturesSetBudget, { budget }),
      importFile: () => ask(REQUEST.capturesImport),
      read: (query) => ask(REQUEST.capturesRead, query),
      count: (query) => ask(REQUEST.capturesCount, query),
    },
    // A file the page writes a piece at a time (shell/piecewise_save.h): begin(name) asks where,
    // resolving to {file} or {cancelled: true}; write(file, piece) appends text or bytes
    // (a Uint8Array); finish(file) moves it into place; abort(file) removes it.
    pieces: {
      begin: (name) => ask(REQUEST.downloadBegin, { name }),
      write: (file, piece) =>
        ask(REQUEST.downloadWrite, typeof piece === 'string' ? { file, text: piece } : { file, base64: toBase64(piece) }),
      finish: (file) => ask(REQUEST.downloadFinish, { file }),
      abort: (file) => ask(REQUEST.downloadAbort, { file }),
    },
    // Tells the program whether any device is receiving data: Control+Q asks first while one is.
    tellReceiving: (receiving) => ask(REQUEST.pageReceiving, { receiving }),
  }
}

// Bytes as Base64 text, the way bytes travel in a request's JSON.
export function toBase64(bytes) {
  let binary = ''
  const step = 0x8000 // the most arguments fromCharCode takes comfortably
  for (let at = 0; at < bytes.length; at += step) binary += String.fromCharCode(...bytes.subarray(at, at + step))
  return btoa(binary)
}
