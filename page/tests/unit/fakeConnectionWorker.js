// The broker session's worker, run in this thread so that tests drive both sides on one fake
// clock: the worker's scope hosts the real session (sessionHost.js), and a message between the
// two ends is cloned, as postMessage clones it, and arrives in a later task, LATENCY_MS later.
import { hostStompSession } from '../../src/stomp/sessionHost.js'

export const LATENCY_MS = 1

export class FakeConnectionWorker {
  // hostOptions: for hostStompSession (its backlog's limits).
  constructor(url, options, hostOptions) {
    this.url = url
    this.options = options
    this.onmessage = null
    this.reports = [] // what the worker posted: { at (its clock), ...report }
    this.scope = {
      onmessage: null,
      postMessage: (report) => {
        this.reports.push({ at: Date.now(), ...structuredClone(report) })
        pass(report, (copy) => this.onmessage?.({ data: copy }))
      },
    }
    hostStompSession(this.scope, hostOptions)
  }

  postMessage(request) {
    if (this.terminated) throw new Error('a terminated worker was sent a request')
    pass(request, (copy) => this.scope.onmessage?.({ data: copy }))
  }

  // The worker breaks (as when its script does not load): an error event on the page's side.
  fail(message) {
    this.onerror?.({ message, preventDefault: () => {} })
  }

  terminate() {
    this.terminated = true
    this.scope.postMessage = () => {}
  }

  // The reports of one event, e.g. 'messages'.
  reportsOf(event) {
    return this.reports.filter((report) => report.event === event)
  }
}

function pass(message, receive) {
  const copy = structuredClone(message)
  setTimeout(() => receive(copy), LATENCY_MS)
}
