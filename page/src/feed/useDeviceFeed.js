// The device feed: the broker connection, the session recording and the counters, owned by the
// root page. The data window renders what it holds and calls connect/disconnect/clear.
//
//   const feed = useDeviceFeed({ runParameterTest: tester.testBeforeConnecting })
//   feed.connect() / feed.disconnect() / feed.clear()
//                      disconnect (断开) shows the link ended at once (未连接, 连接 offered again),
//                      however far behind a flood the page or the connection is; the connection
//                      then ends on its own: DISCONNECT, at most RECEIPT_WAIT_MS for the broker's
//                      receipt, its socket closed. What still arrives meanwhile is counted and
//                      recorded, and "STOMP已断开" and the log's 已断开 come when it has ended.
//   feed.send(draft)   sends a message (a draft of the send panel, see stomp/outgoing.js) while
//                      connected: { entry } as recorded, { problem } ({ field, text }) when the
//                      draft cannot go, or { refused } (a text) when there is no connection
//   feed.runInBackground(yes)  true while no one watches the feed (its tab is not shown and
//                      nothing of it is plotted): its messages then come in fewer, larger batches
//   feed.shutDown()    the feed's end (its tab closes): disconnects as 断开 does, then lets the
//                      connection go
//   feed.state         reactive: { link (see linkState.js), testing, isConnected, deviceUuid (of the
//                      device this recording is of) }
//   feed.recording     the Recording of this connection (not reactive); with captures, only its tail
//   feed.capture       with captures: { window (captures/captureWindow.js), recorder
//                      (captures/captureRecorder.js) }, else null
//   feed.counters      the Counters of this recording (not reactive)
//   feed.linkEvents    the link's events since the recording started (log/linkEvent.js), oldest
//                      first, the newest LINK_EVENTS_KEPT at most (not reactive)
//   feed.listen(fn)    fn('message', entry) for each message, received or sent (`direction`);
//                      fn('receipt', entry) when a sent one was confirmed or not; fn('link', event)
//                      for each link event; fn('cleared') when the recording starts anew;
//                      fn('started') when a new connection starts; returns a function that stops
//                      listening
import { markRaw, reactive } from 'vue'
import { LogEntry } from '../log/entry.js'
import { LinkEvent } from '../log/linkEvent.js'
import { Outbox } from './outbox.js'
import { brokerErrorText } from '../stomp/brokerError.js'
import { draftProblem, sendFrame } from '../stomp/outgoing.js'
import { WorkerConnection } from '../stomp/workerConnection.js'
import { toast } from '../toast.js'
import { Counters } from '../workbench/counters.js'
import { Recording } from '../workbench/recording.js'
import { createLinkState, link } from './linkState.js'

// A link that flaps for days keeps this many of its events.
export const LINK_EVENTS_KEPT = 1000

// runParameterTest: resolves to the test's outcome ({ passed, target }, see settings/parameterTest.js).
// capture: where there is a desktop program, its captures ({ window, recorder }, see
// captures/liveCapture.js): every connection is then saved to a capture, and the page keeps only a
// tail of it in memory; messages the page falls too far behind to show are dropped from the live
// view (counted as dropped) but still saved; captureDetails(target): what the capture records of
// the connection.
export function useDeviceFeed({
  runParameterTest,
  capture = null,
  captureDetails = () => ({}),
  notify = toast,
  log = console,
  now = Date.now,
  recordingLimits,
  connectionOptions,
} = {}) {
  const state = reactive({
    link: createLinkState(),
    testing: false, // a connect's parameter test is under way
    isConnected: false, // `connected` was announced and not `disconnected` since
    deviceUuid: '',
  })
  if (capture) markRaw(capture)
  const recording = capture?.window.tail ?? markRaw(new Recording(recordingLimits))
  const counters = markRaw(new Counters())
  const listeners = new Set()
  let droppedBefore = 0 // what the connection had dropped when last told
  const tell = (...event) => listeners.forEach((listener) => listener(...event))
  const outbox = new Outbox((entry) => tell('receipt', entry))
  const linkEvents = markRaw([])
  const mark = (kind, details) => {
    const event = new LinkEvent(kind, now(), details)
    linkEvents.push(event)
    if (linkEvents.length > LINK_EVENTS_KEPT) linkEvents.shift()
    tell('link', event)
  }
  const record = (entry) => {
    if (capture) {
      capture.window.append(entry)
      capture.recorder.add(entry)
    } else {
      recording.append(entry)
    }
    tell('message', entry)
  }

  // 断开 was pressed and the connection has not ended yet: the link shows as ended already.
  let closing = false

  const events = {
    connected() {
      if (closing) return // accepted as the DISCONNECT went out: it ends next
      link.connected(state.link, now())
      const { gap } = state.link // set by a reconnection
      mark(gap ? 'reconnected' : 'connected', gap ? { downMs: gap.downMs } : {})
      state.isConnected = true
      notify.success('STOMP已连接')
    },
    disconnected() {
      state.isConnected = false
      notify.info('STOMP已断开')
    },
    // `reason`: why the socket closed, as far as the page can tell.
    dropped(reason) {
      if (closing) return
      if (state.link.phase === 'connected') mark('lost', { reason })
      link.dropped(state.link, now())
    },
    ended() {
      if (state.link.phase !== 'idle' || closing) mark('ended')
      closing = false
      link.ended(state.link)
      capture?.recorder.end()
      if (shuttingDown) connection?.shutDown?.()
    },
    // Stamped by the worker when its WebSocket message arrived, not when the page got to it.
    message({ body, headers, size, headerBytes, receivedAt = now() }) {
      counters.record(receivedAt, size)
      record(new LogEntry(body, receivedAt, { headers, size, headerBytes, gap: link.takeGap(state.link) }))
    },
    receipt: (receipt) => outbox.confirm(receipt),
    sendFailed(receipt, reason) {
      outbox.fail(receipt)
      notify.error(`发送失败：${reason}`)
    },
    // Received messages dropped from the live view but kept for the capture: saved in their turn,
    // and nothing more (no entry, no counting as received, no listener told).
    overflow(messages) {
      capture.window.skip(messages.length)
      capture.recorder.addUnshown(messages)
    },
    // `dropped`: how many the worker has dropped on this connection so far.
    overloaded(dropped) {
      counters.drop(dropped - droppedBefore)
      droppedBefore = dropped
      if (!closing) link.overloaded(state.link, now())
    },
    failed(reason) {
      notify.error(`STOMP连接失败：${reason}`)
      log.error(`The broker connection failed: ${reason}`)
    },
    unreachable(reason) {
      notify.error(`WebSocket 连接失败：${reason}`)
      log.error(`The broker could not be reached: ${reason}`)
    },
    brokerError(frame) {
      const { message, details } = brokerErrorText(frame)
      notify.error(`STOMP连接失败：${message}`)
      log.error(`Broker reported error: ${message}`)
      log.error(`Additional details: ${details}`)
    },
  }

  // The broker connection once it is made; the in-thread one first loads its library.
  let connection = null
  let background = false
  let loading = null
  const loadConnection = () =>
    (loading ??= createConnection(events, { ...connectionOptions, keepOverflow: capture !== null }).then(
      (made) => (connection = made),
      (error) => {
        loading = null // the next connect tries again
        throw error
      },
    ))
  loadConnection().catch(() => {}) // a connect tells of the failure

  function clear() {
    if (capture) capture.window.clear()
    else recording.clear()
    counters.clear()
    outbox.clear()
    linkEvents.length = 0
    tell('cleared')
  }

  // A press while a connect's own parameter test is still under way would only repeat it.
  async function connect() {
    if (state.testing) return
    state.testing = true
    let outcome
    try {
      outcome = await runParameterTest()
    } catch (error) {
      log.error(`Parameter test failed: ${error?.message ?? error}`)
      return
    } finally {
      state.testing = false
    }
    if (!outcome?.passed || shuttingDown) return
    let session
    try {
      session = connection ?? (await loadConnection())
    } catch (error) {
      notify.error(`STOMP连接失败：${error?.message ?? error}`)
      log.error(`Loading the broker connection failed: ${error?.message ?? error}`)
      return
    }
    clear()
    droppedBefore = 0
    closing = false // a new connection: the last one's end no longer reaches the feed
    link.started(state.link)
    tell('started')
    const { target } = outcome
    if (capture) {
      capture.window.restart()
      capture.recorder.start(captureDetails(target))
    }
    state.deviceUuid = target.deviceUuid ?? ''
    session.runInBackground?.(background)
    session.open(target, () => target.stompTopic)
  }

  // The button and the badge change at once, never queued behind messages still on their way.
  function disconnect() {
    connection?.close()
    if (state.link.phase === 'idle') return
    closing = true
    state.isConnected = false
    link.ended(state.link)
  }

  // Only the worker's connection batches; the in-thread one hands on each message as it comes.
  function runInBackground(yes) {
    background = yes
    connection?.runInBackground?.(yes)
  }

  function send(draft) {
    if (!state.isConnected || !connection) return { refused: '未连接' }
    const problem = draftProblem(draft)
    if (problem) return { problem }
    const frame = sendFrame(draft, outbox.nextReceipt())
    const entry = new LogEntry(frame.body, now(), { headers: frame.headers, direction: 'out' })
    counters.recordSent()
    record(entry)
    outbox.post(entry, frame.headers.receipt)
    connection.send(frame)
    return { entry }
  }

  // A link that is up, or on its way, ends with its DISCONNECT and receipt first.
  let shuttingDown = false
  function shutDown() {
    shuttingDown = true
    if (state.link.phase === 'idle' && !closing) connection?.shutDown?.()
    else disconnect()
  }

  function listen(listener) {
    listeners.add(listener)
    return () => listeners.delete(listener)
  }

  return {
    state,
    recording,
    counters,
    linkEvents,
    capture,
    connect,
    disconnect,
    shutDown,
    clear,
    send,
    listen,
    runInBackground,
  }
}

// Decoding frames would compete with rendering, so the session runs in a worker wherever there is
// one. A client factory is a function of this thread and cannot reach a worker: options that bring
// one keep the connection here, as does a page without workers (the unit tests' DOM). Only those
// load the STOMP library into the page, when the feed is made.
async function createConnection(events, options = {}) {
  if (typeof Worker !== 'undefined' && !options.clientFactory) return new WorkerConnection(events, options)
  const { StompConnection } = await import('../stomp/connection.js')
  return new StompConnection(events, options)
}
