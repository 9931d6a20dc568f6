import { RECEIPT_WAIT_MS } from './timeouts.js'

// The broker connection of StompConnection (connection.js), run in a dedicated worker so that
// decoding frames does not compete with the page's rendering. Same interface and the same events;
// the worker (sessionHost.js) sends messages in batches, handed to `events.message` one by one in
// order, and the next batch comes only once this side has handled the last. The worker starts with
// the first `open`.
//
// A page that fell behind gets a batch of thousands: it is handled a slice at a time, each in a task
// of its own of SLICE_BUDGET_MS at most, so that the page draws and answers between slices. What the
// worker reports meanwhile waits for the batch's end: the owner hears everything in order.
//
// Each `open` gets a generation number, and only reports of the current one reach the owner:
// whatever a replaced client said before the worker heard of it is dropped here, as
// StompConnection drops it inside the worker.
//
// Two more events:
//   failed(reason)       also when the worker itself failed (its script did not load, or it broke);
//                        the current connection then ends as if its socket had closed for good, and
//                        the next `open` starts a fresh worker
//   overloaded(dropped)  the worker has dropped messages this side was too slow to take: `dropped`
//                        is how many so far on this connection
//   overflow(messages)   with `keepOverflow`: messages the worker dropped from the live view but
//                        kept for saving, in arrival order, told before the messages that came
//                        after them
//
// runInBackground(true) tells the worker that no one watches this feed: it then hands on messages
// in fewer, larger batches (sessionHost.js), until runInBackground(false). It holds for the
// worker's whole life and for any worker started after it.
//
// A disconnect request always ends the connection: a worker that has not ended it shortly after
// its own wait for the broker's receipt is stopped, which closes its socket.
export const WORKER_END_WAIT_MS = RECEIPT_WAIT_MS + 500
export const SLICE_BUDGET_MS = 8

export class WorkerConnection {
  // keepOverflow: whether the messages this side is too slow to take still reach `overflow`.
  // now(): a clock in ms for the slices' budget.
  constructor(events, { createWorker = startConnectionWorker, keepOverflow = false, now = () => performance.now() } = {}) {
    this.events = events
    this.createWorker = createWorker
    this.keepOverflow = keepOverflow
    this.now = now
    this.reports = [] // not yet handled, oldest first; the first may be a batch under way
    this.resumeTimer = null // the next slice of a batch
    this.worker = null
    this.opened = 0
    this.current = null // the generation whose reports reach the owner
    this.announced = false // the owner was told `connected` and not `disconnected` since
    this.dropped = 0 // of the current generation, as last reported
    this.endTimer = null
    this.background = false
  }

  // `topic()` is asked now: a function cannot cross to the worker.
  open(target, topic) {
    this.stopWaitingForEnd()
    this.current = ++this.opened
    this.dropped = 0
    const websocketAddress = pageRelative(target.websocketAddress)
    this.postStarting({
      request: 'open',
      generation: this.current,
      target: { ...target, websocketAddress },
      topic: topic(),
      keepOverflow: this.keepOverflow,
    })
  }

  close() {
    if (!this.worker || this.current === null) return
    this.worker.postMessage({ request: 'close' })
    this.endTimer ??= setTimeout(() => this.abandonWorker(), WORKER_END_WAIT_MS)
  }

  // Without a worker there is no connection to send on.
  send(frame) {
    if (this.worker) this.worker.postMessage({ request: 'send', frame })
    else this.events.sendFailed?.(frame.headers.receipt, '未连接')
  }

  runInBackground(background) {
    if (background === this.background) return
    this.background = background
    this.worker?.postMessage({ request: 'pace', background })
  }

  // Ends the worker and with it whatever connection it still holds; nothing reaches the owner again.
  shutDown() {
    this.stopWaitingForEnd()
    this.current = null
    this.worker?.terminate()
    this.worker = null
  }

  // Posts a request, starting the worker first when there is none.
  postStarting(request) {
    if (!this.worker) {
      this.worker = this.createWorker()
      this.worker.onmessage = ({ data }) => this.queueReport(data)
      this.worker.onerror = (error) => this.onWorkerFailed(error)
      if (this.background) this.worker.postMessage({ request: 'pace', background: true })
    }
    this.worker.postMessage(request)
  }

  queueReport(report) {
    this.reports.push(report)
    if (this.resumeTimer === null) this.handleReports()
  }

  // Handles the reports in order until a batch's slice has spent its budget; the rest follow in a
  // task of their own.
  handleReports() {
    this.resumeTimer = null
    const sliceEnd = this.now() + SLICE_BUDGET_MS
    while (this.reports.length > 0) {
      const report = this.reports[0]
      if (report.event === 'messages' && !this.takeMessages(report, sliceEnd)) {
        this.resumeTimer = setTimeout(() => this.handleReports(), 0)
        return
      }
      this.reports.shift()
      if (report.event !== 'messages') this.onReport(report)
    }
  }

  onReport({ generation, event, frame, receipt, reason }) {
    if (generation !== this.current) return
    if (event === 'brokerError') {
      this.events.brokerError(frame)
    } else if (event === 'failed' || event === 'unreachable' || event === 'dropped') {
      this.events[event]?.(reason)
    } else if (event === 'receipt' || event === 'sendFailed') {
      this.events[event]?.(receipt, reason)
    } else {
      if (event === 'connected' || event === 'disconnected') this.announced = event === 'connected'
      if (event === 'ended') this.stopWaitingForEnd()
      this.events[event]?.()
    }
  }

  // Hands on a batch's messages from where its last slice ended until `sliceEnd` (one at least);
  // true once the batch is done, which the worker is told.
  takeMessages(batch, sliceEnd) {
    const { generation, messages, overflow, dropped } = batch
    const starting = batch.next === undefined
    batch.next ??= 0
    if (generation !== this.current) return true
    if (starting && dropped > this.dropped) {
      this.dropped = dropped
      this.events.overloaded?.(dropped)
    }
    if (starting && overflow.length > 0) this.events.overflow?.(overflow)
    // A message handler may open anew: the rest of the batch then belongs to the past.
    while (batch.next < messages.length) {
      if (generation !== this.current) return true
      if (batch.next > 0 && this.now() >= sliceEnd) return false
      this.events.message(messages[batch.next++])
    }
    if (generation === this.current) this.worker?.postMessage({ request: 'taken', generation })
    return true
  }

  onWorkerFailed(error) {
    error.preventDefault?.() // told here, not again as an uncaught error of the page
    const ending = this.current !== null
    if (ending) this.events.failed?.(error.message || 'the connection worker did not start')
    this.stopWorker()
    if (ending) this.endHere()
  }

  // The worker did not end the connection in time (stuck behind a flood, or broken): stopping it
  // closes its socket.
  abandonWorker() {
    this.endTimer = null
    this.stopWorker()
    this.endHere()
  }

  stopWorker() {
    this.worker.terminate()
    this.worker = null
  }

  // Ends the current connection on this side, as the worker would have.
  endHere() {
    this.stopWaitingForEnd()
    this.current = null
    if (this.announced) this.events.disconnected?.()
    this.announced = false
    this.events.ended?.()
  }

  stopWaitingForEnd() {
    clearTimeout(this.endTimer)
    this.endTimer = null
  }
}

// A WebSocket resolves a relative address against its global's base: the page's document here, the
// script's address in a worker. Resolved now, it reaches the same place from either; an address
// that does not parse goes as it is, for the socket to reject.
function pageRelative(address) {
  return URL.canParse(address, document.baseURI) ? new URL(address, document.baseURI).href : address
}

function startConnectionWorker() {
  return new Worker(new URL('./connectionWorker.js', import.meta.url), { type: 'module' })
}
