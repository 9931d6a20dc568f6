// Hands the live messages to the program's capture: one append request per batch the broker
// worker delivered (the messages that arrive in one task), sent without waiting for the answers
// to earlier ones, so that saving never holds up the live view. The program answers each append
// once it is on disk, with the capture's committed total, or with the reason it cannot write just
// now (it keeps the batch and retries by itself: the page never sends a message twice).
import { receivedToWire, toWire } from './wire.js'

export const SAVE_FAILED = '会话保存失败'

const reasonOf = (error) => error?.message ?? String(error)

// One connection's capture. Every request waits for the start's answer through the same promise,
// so they go out in the order they were made: appends in arrival order, the end last.
class CaptureSession {
  constructor(captures, details, { notify, log, onCapture }) {
    this.captures = captures
    this.notify = notify
    this.log = log
    this.saved = 0 // messages on disk, as last reported
    this.failure = null // why saving stopped (null while it works)
    this.waiting = [] // { count, resolve } of whenSaved
    this.ready = captures.start(details).then(({ capture }) => {
      onCapture(capture)
      return capture
    })
    this.ready.catch((error) => this.fail(reasonOf(error)))
  }

  append(messages) {
    this.ready
      .then((capture) => this.captures.append(capture, messages))
      .then(
        (reply) => this.took(reply),
        (error) => this.fail(reasonOf(error)),
      )
  }

  end() {
    this.ready
      .then((capture) => this.captures.end(capture))
      .then(
        (reply) => this.took(reply),
        (error) => this.log.error(`Ending the capture failed: ${reasonOf(error)}`),
      )
  }

  took({ saved, error }) {
    if (saved !== undefined) this.saved = Math.max(this.saved, saved)
    if (error) this.fail(error)
    else this.failure = null
    this.wake()
  }

  // Resolves once `count` messages are on disk, or saving has stopped for now: then what is on
  // disk is all there is to read.
  whenSaved(count) {
    if (this.saved >= count || this.failure !== null) return Promise.resolve()
    return new Promise((resolve) => this.waiting.push({ count, resolve }))
  }

  wake() {
    const stopped = this.failure !== null
    this.waiting = this.waiting.filter(({ count, resolve }) => {
      const done = stopped || this.saved >= count
      if (done) resolve()
      return !done
    })
  }

  // One toast for each spell of failure; the counter line keeps showing it until saving works again.
  fail(reason) {
    if (this.failure === null) {
      this.notify.error(`${SAVE_FAILED}：${reason}`)
      this.log.error(`Saving the capture failed: ${reason}`)
    }
    this.failure = reason
    this.wake()
  }
}

export class CaptureRecorder {
  // captures: the desktop channel's captures requests (desktop/desktop.js); notify: { error(text) }; onCapture(id): told
  // of each capture a start made, once the program has made it.
  constructor(captures, { notify, log = console, onCapture = () => {} }) {
    this.captures = captures
    this.options = { notify, log, onCapture }
    this.session = null // the current (or last) connection's capture
    this.live = false // messages go to it
    this.batch = []
  }

  get saved() {
    return this.session?.saved ?? 0
  }

  get failure() {
    return this.session?.failure ?? null
  }

  // Resolves once the current capture has its first `count` messages on disk, or cannot save now.
  whenSaved(count) {
    return this.session?.whenSaved(count) ?? Promise.resolve()
  }

  // A new capture for a new connection; the one before, if still open, is ended first.
  start(details) {
    this.end()
    // A start answered late, after the next one, names a capture nobody reads from any more.
    const onCapture = (capture) => this.session === session && this.options.onCapture(capture)
    const session = new CaptureSession(this.captures, { ...details, startedAt: Date.now() }, { ...this.options, onCapture })
    this.session = session
    this.live = true
  }

  // A live message; those added in one task go out as one request.
  add(entry) {
    this.queue(toWire(entry))
  }

  // Received messages the live view did not take ({ body, headers, receivedAt } as the broker
  // worker delivers them), saved in their turn among the live ones.
  addUnshown(messages) {
    for (const message of messages) this.queue(receivedToWire(message))
  }

  queue(wire) {
    if (!this.live) return
    if (this.batch.length === 0) queueMicrotask(() => this.flush())
    this.batch.push(wire)
  }

  flush() {
    if (this.batch.length === 0) return
    this.session.append(this.batch)
    this.batch = []
  }

  // The connection is over: the program closes the capture once all it was given is written.
  end() {
    if (!this.live) return
    this.flush()
    this.session.end()
    this.live = false
  }
}
