import { Backlog } from './backlog.js'
import { StompConnection } from './connection.js'

// About one animation frame: the page takes a batch per frame rather than a task per message.
export const BATCH_INTERVAL_MS = 16
// For a feed no one is watching: each batch costs the page a task and an update of its state
// whatever its size, and such a feed shows its news only four times a second anyway.
export const BACKGROUND_BATCH_INTERVAL_MS = 250

// The worker's side of a WorkerConnection (workerConnection.js): one StompConnection, driven by
// the page's requests arriving on `port` (the worker's own scope, or anything with `postMessage`
// and `onmessage`), its events reported back on the same port.
//   requests  { request: 'open', generation, target, topic, keepOverflow } | { request: 'close' }
//             | { request: 'taken', generation } (the page has handled the last batch of messages)
//             | { request: 'send', frame }
//             | { request: 'pace', background } (true: no one watches this feed, which then gets
//             its messages in fewer, larger batches; false: once per frame again; events never wait)
//   reports   { generation, event, ... } for each event of StompConnection, tagged with the
//             generation of the `open` it belongs to; messages travel as
//             { event: 'messages', messages: [{ body, headers, size, headerBytes, receivedAt }, ...],
//             overflow, dropped } (dropped: how many this connection's backlog has dropped from the
//             live view so far; overflow: those of them kept for the capture alone, when the open
//             asked to keepOverflow, all older than `messages`), and any other event sends the
//             waiting batch first, so the page learns everything in the order it happened.
export function hostStompSession(port, { backlogLimits, overflowLimits } = {}) {
  let generation = null
  const report = (event, details) => port.postMessage({ generation, event, ...details })
  const backlog = new Backlog((batch) => report('messages', batch), {
    intervalMs: BATCH_INTERVAL_MS,
    limits: backlogLimits,
    overflowLimits,
    weigh: ({ size, headerBytes }) => size + headerBytes,
  })
  const announce = (event, details) => {
    backlog.flush()
    report(event, details)
  }

  const connection = new StompConnection({
    connected: () => announce('connected'),
    disconnected: () => announce('disconnected'),
    dropped: (reason) => announce('dropped', { reason }),
    ended: () => announce('ended'),
    failed: (reason) => announce('failed', { reason }),
    unreachable: (reason) => announce('unreachable', { reason }),
    // The library's frame keeps its body behind a getter, which a structured clone leaves out.
    brokerError: ({ command, headers, body }) => announce('brokerError', { frame: { command, headers, body } }),
    message: (message) => backlog.add(message),
    receipt: (receipt) => announce('receipt', { receipt }),
    sendFailed: (receipt, reason) => announce('sendFailed', { receipt, reason }),
  })

  // Messages still waiting belong to the client being replaced: the page would drop them anyway.
  const requests = {
    open({ generation: next, target, topic, keepOverflow }) {
      backlog.reset({ keepOverflow })
      generation = next
      connection.open(target, () => topic)
    },
    close: () => connection.close(),
    send: ({ frame }) => connection.send(frame),
    pace: ({ background }) => backlog.pace(background ? BACKGROUND_BATCH_INTERVAL_MS : BATCH_INTERVAL_MS),
    taken({ generation: of }) {
      if (of === generation) backlog.taken()
    },
  }
  port.onmessage = ({ data }) => requests[data.request](data)
}
