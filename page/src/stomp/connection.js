import { ActivationState } from '@stomp/stompjs'
import { GuardedSocket } from './guardedSocket.js'
import { createClient } from './settings.js'
import { RECEIPT_WAIT_MS } from './timeouts.js'

// The data window's broker connection: one STOMP client at a time, subscribed to the device's
// topic on every (re)connection. It reports to its owner through `events`:
//   connected()           the broker accepted the connection (again after every reconnection)
//   disconnected()        the connection ended after `connected`
//   message(message)      a message of the subscription: { body (decoded as UTF-8), headers (in
//                         frame order), size (the body's bytes), headerBytes (the headers' text),
//                         receivedAt (ms, when its WebSocket message arrived) }
//   brokerError(frame)    the broker sent an ERROR frame; the client is already deactivating
//   failed(reason)        the broker sent a frame past the limits (frameLimits.js); the socket is
//                         closed already and the connection ends
//   unreachable(reason)   the connection could not be made: its first socket closed before the
//                         broker accepted, or none could be made at all (then it ends); told once
//                         per `open`, while the attempts go on
//   dropped(reason)       the socket closed while the client is active: a reconnection follows
//   ended()               the client became inactive (after `disconnected`, when there was one)
//   receipt(id)           the broker confirmed the frame sent with the receipt `id`
//   sendFailed(id, reason) the frame with the receipt `id` could not be sent
// Every event but `message` and `brokerError` may be left out.
export class StompConnection {
  constructor(events, { clientFactory = createClient, now = Date.now, frameLimits } = {}) {
    this.events = events
    this.clientFactory = clientFactory
    this.now = now
    this.frameLimits = frameLimits
    this.client = null
    // Whether the owner was told `connected` and not `disconnected` since. It belongs to the
    // connection rather than a client, so the owner always gets back to not-connected.
    this.announced = false
  }

  // Replaces the current client by a fresh, active one. `target` carries the broker address and
  // the connect headers' values; `topic()` gives the destination when the broker accepts.
  open(target, topic) {
    this.retire()
    let client = null
    const current = (handler) => (...args) => {
      if (client === this.client) handler(...args)
    }
    let socket = null // the client's socket, as the library uses it
    let everUp = false // the broker accepted a connection of this `open`
    let told = false // `unreachable` was told
    let heartbeatLost = false // the client is closing the socket for want of the broker's heart-beats
    const unreachable = (reason) => {
      if (everUp || told) return
      told = true
      this.events.unreachable?.(reason)
    }
    client = this.clientFactory(target, {
      watchSocket: (opened) =>
        (socket = new GuardedSocket(opened, { now: this.now, limits: this.frameLimits, onBroken: current((reason) => this.onBroken(client, reason)) })),
      // Told while the client opens: it ends once that is done.
      socketFailed: current((reason) => {
        unreachable(reason)
        setTimeout(() => this.end(client), 0)
      }),
    })
    client.onConnect = current(() => {
      everUp = true
      this.onConnected(client, topic(), () => socket?.receivedAt ?? this.now())
    })
    client.onDisconnect = current(() => this.announceEnd())
    client.onStompError = current((frame) => this.onBrokerError(client, frame))
    client.onHeartbeatLost = current(() => {
      heartbeatLost = true
    })
    client.onChangeState = current((state) => {
      if (state !== ActivationState.INACTIVE) return
      clearTimeout(this.receiptTimer)
      this.announceEnd()
      this.events.ended?.()
    })
    // Called before the client decides whether to reconnect; `active` is still true only then.
    client.onWebSocketClose = current((event) => {
      if (!client.active) return
      unreachable(closeReason(event))
      this.events.dropped?.(heartbeatLost ? '心跳超时' : lossReason(event))
      heartbeatLost = false
    })
    this.client = client
    client.activate()
  }

  // Publishes a SEND frame ({ destination, headers, body }, see outgoing.js, its receipt among the
  // headers) on the current connection.
  send({ destination, headers, body }) {
    const client = this.client
    const { destination: _, 'content-length': __, ...rest } = headers
    if (!client?.connected) {
      this.events.sendFailed?.(headers.receipt, '未连接')
      return
    }
    client.watchForReceipt(headers.receipt, () => {
      if (client === this.client) this.events.receipt?.(headers.receipt)
    })
    // The client writes content-length itself, from the body's UTF-8 bytes.
    client.publish({ destination, headers: rest, body })
  }

  // Ends the current client (a disconnect request). A client not active ignores it.
  close() {
    if (this.client?.active) this.end(this.client)
  }

  // Detaches the current client first, so that nothing it does from now on reaches the owner.
  retire() {
    const previous = this.client
    this.client = null
    clearTimeout(this.receiptTimer)
    if (!previous) return
    void previous.deactivate()
    setTimeout(() => void previous.deactivate({ force: true }), RECEIPT_WAIT_MS)
  }

  // Deactivates `client`: with the STOMP connection up, a DISCONNECT asks for a receipt, and a
  // broker that sends none (or reads nothing) has its socket closed after RECEIPT_WAIT_MS.
  end(client) {
    if (!client.active) return
    void client.deactivate()
    clearTimeout(this.receiptTimer)
    this.receiptTimer = setTimeout(() => {
      if (client.state !== ActivationState.INACTIVE) void client.deactivate({ force: true })
    }, RECEIPT_WAIT_MS)
  }

  // `receivedAt()`: when the WebSocket message being parsed arrived.
  onConnected(client, topic, receivedAt) {
    this.announced = true
    this.events.connected?.()
    client.subscribe(topic, (message) => {
      if (client !== this.client) return
      // The library keeps the first of repeated headers by walking them backwards; turned back,
      // they are in the order the frame carried them.
      const headers = Object.fromEntries(Object.entries(message.headers).reverse())
      this.events.message({
        body: message.body,
        headers,
        size: message.binaryBody.length,
        headerBytes: headerBytes(headers),
        receivedAt: receivedAt(),
      })
    })
  }

  onBrokerError(client, frame) {
    this.end(client)
    this.events.brokerError(frame)
  }

  // A frame past the limits: nothing more of this broker is read, and no DISCONNECT is offered to it.
  onBroken(client, reason) {
    void client.deactivate({ force: true })
    this.events.failed?.(reason)
  }

  announceEnd() {
    if (!this.announced) return
    this.announced = false
    this.events.disconnected?.()
  }
}

// The headers' share of what a message weighs: names and values as text, a colon and a line each.
export function headerBytes(headers) {
  let bytes = 0
  for (const name in headers) bytes += name.length + String(headers[name]).length + 2
  return bytes
}

// All that a page learns of a socket that closed: its close code and the broker's reason, if any.
const closeDetails = ({ code, reason } = {}) => `代码 ${code ?? '未知'}${reason ? `，${reason}` : ''}`
const abnormal = ({ code } = {}) => code === 1006 || code === undefined

// Why a connection could not be made.
function closeReason(event) {
  return abnormal(event) ? `无法连接到代理服务器（${closeDetails(event)}）` : `连接被关闭（${closeDetails(event)}）`
}

// Why a link that was up went down: closed without a close frame (the broker or the network went
// away), or closed by the broker.
function lossReason(event) {
  return abnormal(event) ? `连接异常断开（${closeDetails(event)}）` : `连接被关闭（${closeDetails(event)}）`
}
