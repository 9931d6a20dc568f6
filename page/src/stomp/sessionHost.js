import { StompConnection } from './connection.js'
import { MessageBatch } from './messageBatch.js'

// About one animation frame: the page takes a batch per frame rather than a task per message.
export const BATCH_INTERVAL_MS = 16

// The worker's side of a WorkerConnection (workerConnection.js): one StompConnection, driven by
// the page's requests arriving on `port` (the worker's own scope, or anything with `postMessage`
// and `onmessage`), its events reported back on the same port.
//   requests  { request: 'open', generation, target, topic } | { request: 'close' } | { request: 'retire' }
//   reports   { generation, event, ... } for each event of StompConnection, tagged with the
//             generation of the `open` it belongs to; messages travel as
//             { event: 'messages', messages: [{ body, headers, size }, ...] } and any other event
//             sends the waiting batch first, so the page learns everything in the order it happened.
export function hostStompSession(port) {
  let generation = null
  const report = (event, details) => port.postMessage({ generation, event, ...details })
  const batch = new MessageBatch((messages) => report('messages', { messages }), { intervalMs: BATCH_INTERVAL_MS })
  const announce = (event, details) => {
    batch.flush()
    report(event, details)
  }

  const connection = new StompConnection({
    connected: () => announce('connected'),
    disconnected: () => announce('disconnected'),
    dropped: () => announce('dropped'),
    ended: () => announce('ended'),
    // The library's frame keeps its body behind a getter, which a structured clone leaves out.
    brokerError: ({ command, headers, body }) => announce('brokerError', { frame: { command, headers, body } }),
    message: (message) => batch.add(message),
  })

  // Messages still waiting belong to the client being replaced: the page would drop them anyway.
  const requests = {
    open({ generation: next, target, topic }) {
      batch.drop()
      generation = next
      connection.open(target, () => topic)
    },
    close: () => connection.close(),
    retire() {
      batch.drop()
      connection.retire()
    },
  }
  port.onmessage = ({ data }) => requests[data.request](data)
}
