// The broker connection of StompConnection (connection.js), run in a dedicated worker so that
// decoding frames does not compete with the page's rendering. Same interface and the same events;
// the worker (sessionHost.js) sends messages in batches, handed to `events.message` one by one in
// order. The worker starts with the first `open`.
//
// Each `open` gets a generation number, and only reports of the current one reach the owner:
// whatever a replaced or retired client said before the worker heard of it is dropped here, as
// StompConnection drops it inside the worker.
//
// One more event, `failed(reason)`: the worker itself failed (its script did not load, or it
// broke); the current connection then ends as if its socket had closed for good, and the next
// `open` starts a fresh worker.
export class WorkerConnection {
  constructor(events, { createWorker = startConnectionWorker } = {}) {
    this.events = events
    this.createWorker = createWorker
    this.worker = null
    this.opened = 0
    this.current = null // the generation whose reports reach the owner
    this.announced = false // the owner was told `connected` and not `disconnected` since
  }

  // `topic()` is asked now: a function cannot cross to the worker.
  open(target, topic) {
    this.current = ++this.opened
    const websocketAddress = pageRelative(target.websocketAddress)
    this.send({ request: 'open', generation: this.current, target: { ...target, websocketAddress }, topic: topic() })
  }

  close() {
    this.worker?.postMessage({ request: 'close' })
  }

  retire() {
    this.current = null
    this.worker?.postMessage({ request: 'retire' })
  }

  send(request) {
    if (!this.worker) {
      this.worker = this.createWorker()
      this.worker.onmessage = ({ data }) => this.onReport(data)
      this.worker.onerror = (error) => this.onWorkerFailed(error)
    }
    this.worker.postMessage(request)
  }

  onReport({ generation, event, messages, frame }) {
    if (generation !== this.current) return
    if (event === 'messages') {
      // A message handler may open anew: the rest of the batch then belongs to the past.
      for (const message of messages) {
        if (generation !== this.current) return
        this.events.message(message)
      }
    } else if (event === 'brokerError') {
      this.events.brokerError(frame)
    } else {
      if (event === 'connected' || event === 'disconnected') this.announced = event === 'connected'
      this.events[event]?.()
    }
  }

  onWorkerFailed(error) {
    error.preventDefault?.() // told here, not again as an uncaught error of the page
    this.worker.terminate()
    this.worker = null
    if (this.current === null) return
    this.current = null
    this.events.failed?.(error.message || 'the connection worker did not start')
    if (this.announced) this.events.disconnected?.()
    this.announced = false
    this.events.ended?.()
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
