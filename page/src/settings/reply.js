// Reading the platform's lookup reply into connection values or a failure.
import { PLATFORMS } from './platforms.js'

export const REQUEST_FAILED = '请求失败，请检查参数'
export const SERVER_ERROR = '服务器返回错误：'

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)
const textOrEmpty = (value) => (typeof value === 'string' ? value : '')

// Returns { values } for a passed lookup, { toast } for an error the API reported, or
// { toast, diagnostic } for a reply that cannot be used (the diagnostic names no address or input).
export function interpretReply(platformId, body) {
  if (!isObject(body) || !('code' in body)) {
    return unusable('Lookup reply is not a JSON object with a code')
  }
  if (body.code !== 200) return { toast: SERVER_ERROR + serverErrorText(body) }

  const { data } = body
  if (!isObject(data)) return unusable('Lookup reply has no data object')
  // Without both there is nothing to connect to.
  if (typeof data.websocket !== 'string' || typeof data.topic !== 'string') {
    return unusable('Lookup reply lacks data.websocket or data.topic')
  }
  const values = { websocketAddress: data.websocket, stompTopic: data.topic }
  if (PLATFORMS[platformId].keepsStompCredentials) {
    values.stompClientId = textOrEmpty(data.clientid)
    values.stompToken = textOrEmpty(data.token)
  }
  return { values }
}

// A failed request never names its address in the diagnostic: the query carries the secrets.
export function interpretRequestFailure(error) {
  return unusable(`Lookup request failed: ${error?.message ?? String(error)}`)
}

function unusable(diagnostic) {
  return { toast: REQUEST_FAILED, diagnostic }
}

function serverErrorText({ code, message }) {
  if (typeof message === 'string' && message !== '') return message
  return typeof code === 'string' ? code : JSON.stringify(code)
}
