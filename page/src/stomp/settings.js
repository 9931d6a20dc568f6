import { Client, ReconnectionTimeMode, StompSocketState, TickerStrategy, Versions } from '@stomp/stompjs'

// Offered oldest first: this order makes both the "accept-version" header and the WebSocket
// sub-protocols v10.stomp, v11.stomp, v12.stomp.
export const stompVersions = new Versions(['1.0', '1.1', '1.2'])

// Headers sent ahead of "accept-version" and "heart-beat": Orvessa wants its token and client id,
// Kelmira nothing.
export function connectHeaders({ targetPlatform, stompToken, stompClientId }) {
  if (targetPlatform !== 'orvessa') return {}
  return { login: stompToken, 'client-id': stompClientId }
}

// Every setting that reaches the broker or the user, spelt out rather than left to the library's
// defaults, so that a library upgrade cannot change what goes over the wire.
export function clientSettings(target, { createSocket = openSocket } = {}) {
  return {
    webSocketFactory: () => createSocket(target.websocketAddress, stompVersions.protocolVersions()),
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

// A socket that never opens, for an address the WebSocket layer rejects: the client then stays
// active without a connection and without retrying, and deactivates at once.
const deadSocket = () => ({ readyState: StompSocketState.CLOSED, send() {}, close() {} })

function openSocket(url, protocols) {
  try {
    return new WebSocket(url, protocols)
  } catch (error) {
    console.error(`Cannot open a WebSocket to the broker: ${error.message}`)
    return deadSocket()
  }
}
