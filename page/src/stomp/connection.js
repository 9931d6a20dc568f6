import { ActivationState } from '@stomp/stompjs'
import { createClient } from './settings.js'

// The data window's broker connection: one STOMP client at a time, subscribed to the device's
// topic on every (re)connection. It reports to its owner through `events`:
//   connected()           the broker accepted the connection (again after every reconnection)
//   disconnected()        the connection ended after `connected`
//   message(message)      a message of the subscription: { body (decoded as UTF-8), headers (in
//                         frame order), size (the body's bytes) }
//   brokerError(frame)    the broker sent an ERROR frame; the client is already deactivating
//   dropped()             the socket closed while the client is active: a reconnection follows
//   ended()               the client became inactive (after `disconnected`, when there was one)
// Every event but `message` and `brokerError` may be left out.
export class StompConnection {
  constructor(events, { clientFactory = createClient } = {}) {
    this.events = events
    this.clientFactory = clientFactory
    this.client = null
    // Whether the owner was told `connected` and not `disconnected` since. It belongs to the
    // connection rather than a client, so the owner always gets back to not-connected.
    this.announced = false
  }

  // Replaces the current client by a fresh, active one. `target` carries the broker address and
  // the connect headers' values; `topic()` gives the destination when the broker accepts.
  open(target, topic) {
    this.retire()
    const client = this.clientFactory(target)
    const current = (handler) => (...args) => {
      if (client === this.client) handler(...args)
    }
    client.onConnect = current(() => this.onConnected(client, topic()))
    client.onDisconnect = current(() => this.announceEnd())
    client.onStompError = current((frame) => this.onBrokerError(client, frame))
    client.onChangeState = current((state) => {
      if (state !== ActivationState.INACTIVE) return
      this.announceEnd()
      this.events.ended?.()
    })
    // Called before the client decides whether to reconnect; `active` is still true only then.
    client.onWebSocketClose = current(() => {
      if (client.active) this.events.dropped?.()
    })
    this.client = client
    client.activate()
  }

  // Ends the current client (a disconnect request). A client not active ignores it.
  close() {
    if (this.client?.active) void this.client.deactivate()
  }

  // Detaches the current client first, so that nothing it does from now on reaches the owner.
  retire() {
    const previous = this.client
    this.client = null
    if (previous) void previous.deactivate()
  }

  onConnected(client, topic) {
    this.announced = true
    this.events.connected?.()
    client.subscribe(topic, (message) => {
      if (client !== this.client) return
      // The library keeps the first of repeated headers by walking them backwards; turned back,
      // they are in the order the frame carried them.
      const headers = Object.fromEntries(Object.entries(message.headers).reverse())
      this.events.message({ body: message.body, headers, size: message.binaryBody.length })
    })
  }

  onBrokerError(client, frame) {
    void client.deactivate()
    this.events.brokerError(frame)
  }

  announceEnd() {
    if (!this.announced) return
    this.announced = false
    this.events.disconnected?.()
  }
}
