import { Client, ReconnectionTimeMode, StompSocketState, TickerStrategy, Versions } from '@stomp/stompjs'
import { PLATFORMS } from '../settings/platforms.js'

// Offered oldest first: this order makes both the "accept-version" header and the WebSocket
// sub-protocols v10.stomp, v11.stomp, v12.stomp.
export const stompVersions = new Versions(['1.0', '1.1', '1.2'])

// Headers sent ahead of "accept-version" and "heart-beat", as the target's platform asks for them.
export function connectHeaders(target) {
  const headers = PLATFORMS[target.targetPlatform]?.connectHeaders ?? []
  return Object.fromEntries(headers.map(([name, field]) => [name, target[field]]))
}

// Every setting that reaches the broker or the user, spelt out rather than left to the library's
// defaults, so that a library upgrade cannot change what goes over the wire.
//   createSocket(url, protocols)  makes the WebSocket (the browser's by default)
//   watchSocket(socket)           returns what the library is to use in its place
//   socketFailed(reason)          no socket could be made at all (an address the WebSocket layer
//                                 rejects, a port it blocks): the client is left with one that
//                                 never opens, and does not try again
export function clientSettings(target, { createSocket = openSocket, watchSocket = (socket) => socket, socketFailed = () => {} } = {}) {
  return {
    webSocketFactory: () => {
      try {
        return watchSocket(createSocket(target.websocketAddress, stompVersions.protocolVersions()))
      } catch (error) {
        socketFailed(error?.message ?? String(error))
        return deadSocket()
      }
    },
    connectHeaders: connectHeaders(target),
    disconnectHeaders: {},
    stompVersions,
    heartbeatOutgoing: 10000,
    heartbeatIncoming: 10000,
    heartbeatToleranceMultiplier: 2,
    heartbeatStrategy: TickerStrategy.Interval,
    reconnectDelay: 5000,
    reconnectTimeMode: ReconnectionTimeMode.LINEAR,
    maxReconnectDelay: 0,
    connectionTimeout: 0,
    splitLargeFrames: false,
    forceBinaryWSFrames: false,
    appendMissingNULLonIncoming: false,
    discardWebsocketOnCommFailure: false,
    logRawCommunication: false,
    debug: () => {},
  }
}

export function createClient(target, options) {
  return new Client(clientSettings(target, options))
}

// A socket that never opens: the client stays active without a connection and without retrying,
// and deactivates at once.
const deadSocket = () => ({ readyState: StompSocketState.CLOSED, send() {}, close() {} })

const openSocket = (url, protocols) => new WebSocket(url, protocols)
