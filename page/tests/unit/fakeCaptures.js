// An in-memory stand-in for the program's captures behind the desktop channel: the request kinds
// and reply shapes the program answers (captures.start, .append, .read …), with the queries done
// the way the program does them, so that the page's reads can be checked against it.
import { onTestFinished } from 'vitest'
import { findDesktop } from '../../src/desktop/desktop.js'
import { installFakeDesktop } from './fakeDesktop.js'

export class FakeCaptures {
  // The page's captures requests (desktop.js), answered by this fake through the desktop relay
  // of the page's window, for as long as the test runs.
  api() {
    const postMessage = (text) => {
      const { kind, ...request } = JSON.parse(text)
      return this.ask(kind, request)
    }
    onTestFinished(installFakeDesktop(window, { postMessage }))
    return findDesktop(window).captures
  }

  constructor() {
    this.captures = new Map() // id → { row, messages: [wire message with seq] }
    this.requests = [] // [kind, request] in the order they came
    this.failure = null // a reason: appends are then held back and answered with { saved, error }
    this.held = []
    this.nextId = 1
    this.budget = 2 * 1024 ** 3
    this.importFailure = null // a reason every import is refused with
  }

  // The channel's `ask`: every request answered on a later task, as the program does.
  ask = async (kind, request) => {
    this.requests.push([kind, structuredClone(request)])
    this.pending++
    await new Promise((resolve) => setTimeout(resolve, 0))
    this.pending--
    const handler = this.handlers[kind]
    if (!handler) throw new Error(`unknown request ${kind}`)
    return handler(request)
  }

  pending = 0

  // Resolves once every request made so far, and every one their answers led to, is answered.
  async settled() {
    for (let quiet = 0; quiet < 3; quiet = this.pending === 0 ? quiet + 1 : 0) await new Promise((resolve) => setTimeout(resolve, 0))
  }

  // A closed capture of `messages` ({ receivedAt, destination, body, headers? }), for reads.
  add(messages, row = {}) {
    const capture = `c${this.nextId++}`
    const stored = messages.map((m, index) => ({ headers: [], messageId: '', size: m.body.length, ...m, seq: index + 1 }))
    this.captures.set(capture, { row: { capture, name: capture, recording: false, ...row }, messages: stored })
    return capture
  }

  sent(kind) {
    return this.requests.filter(([k]) => k === kind).map(([, request]) => request)
  }

  // Disk space is back: what was held is written.
  recover() {
    this.failure = null
    for (const { capture, messages } of this.held.splice(0)) this.store(capture, messages)
  }

  store(capture, messages) {
    const stored = this.captures.get(capture).messages
    for (const m of messages) stored.push({ ...m, seq: stored.length + 1, size: new TextEncoder().encode(m.body).length })
  }

  matches(message, { from, to, filter }) {
    if (from !== undefined && message.receivedAt < from) return false
    if (to !== undefined && message.receivedAt > to) return false
    if (!filter) return true
    const test = filter.text !== undefined
      ? (text) => text.toLowerCase().includes(filter.text.toLowerCase())
      : (text) => new RegExp(filter.regex, filter.flags).test(text)
    return test(message.body) || test(message.destination)
  }

  handlers = {
    'captures.start': (details) => {
      const capture = this.add([], { deviceName: details.deviceName, recording: true, details })
      return { capture }
    },
    'captures.append': ({ capture, messages }) => {
      if (this.failure) {
        this.held.push({ capture, messages })
        return { saved: this.captures.get(capture).messages.length, error: this.failure }
      }
      this.store(capture, messages)
      return { saved: this.captures.get(capture).messages.length }
    },
    'captures.end': ({ capture }) => {
      this.captures.get(capture).row.recording = false
      return { saved: this.captures.get(capture).messages.length }
    },
    'captures.read': ({ capture, afterSeq = 0, beforeSeq = Infinity, limit, newest, ...query }) => {
      const inRange = this.captures
        .get(capture)
        .messages.filter((m) => m.seq > afterSeq && m.seq < beforeSeq && this.matches(m, query))
      const messages = newest ? inRange.slice(-limit) : inRange.slice(0, limit)
      return structuredClone({ messages, more: inRange.length > limit })
    },
    'captures.list': () => ({
      captures: [...this.captures.values()].reverse().map(({ row, messages }) => ({ ...row, count: messages.length })),
      budget: this.budget,
      used: 12345,
    }),
    'captures.rename': ({ capture, name }) => {
      this.captures.get(capture).row.name = name
      return this.captures.get(capture).row
    },
    'captures.delete': ({ capture }) => {
      if (this.captures.get(capture).row.recording) throw new Error('the capture is being written')
      this.captures.delete(capture)
      return {}
    },
    'captures.setBudget': ({ budget }) => {
      this.budget = budget
      return { budget }
    },
    'captures.import': () => {
      if (this.importFailure) throw new Error(this.importFailure)
      return { capture: this.add(numbered(3), { name: 'imported' }) }
    },
    'captures.count': ({ capture, ...query }) => ({
      count: this.captures.get(capture).messages.filter((m) => this.matches(m, query)).length,
    }),
  }
}

// Wire messages seq 1…n: bodies {"n":seq}, a second apart, on /topic/a (odd) or /topic/b (even).
export const numbered = (n, start = 1_765_700_000_000) =>
  Array.from({ length: n }, (_, index) => ({
    receivedAt: start + index * 1000,
    destination: index % 2 === 0 ? '/topic/a' : '/topic/b',
    body: `{"n":${index + 1}}`,
    headers: [['destination', index % 2 === 0 ? '/topic/a' : '/topic/b']],
  }))
