// Reading the platform's lookup reply into connection values or a failure.
import { PLATFORMS } from './platforms.js'

export const REQUEST_FAILED = '请求失败，请检查参数'
export const SERVER_ERROR = '服务器返回错误：'

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)
const textOrEmpty = (value) => (typeof value === 'string' ? value : '')

// Returns { values } for a passed lookup, or { toast, reason } for a failure; a reply that cannot
// be used also carries a diagnostic for the console (naming no address or input). The reason says
// in plain words what went wrong, for the results panel.
export function interpretReply(platformId, body) {
  if (!isObject(body) || !('code' in body)) {
    return unusable('Lookup reply is not a JSON object with a code', '回复不是带 code 字段的 JSON 对象')
  }
  if (body.code !== 200) {
    const text = serverErrorText(body)
    return { toast: SERVER_ERROR + text, reason: `平台返回错误（code ${JSON.stringify(body.code)}）：${text}` }
  }

  const { data } = body
  if (!isObject(data)) return unusable('Lookup reply has no data object', '回复中没有 data 对象')
  // Without both there is nothing to connect to.
  if (typeof data.websocket !== 'string' || typeof data.topic !== 'string') {
    return unusable('Lookup reply lacks data.websocket or data.topic', '回复中缺少 data.websocket 或 data.topic')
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
  return unusable(`Lookup request failed: ${error?.message ?? String(error)}`, requestFailureReason(error))
}

// A browser tells a page no more than that a request failed: a refused connection, a time-out, an
// unknown host name and a refused cross-origin read all look the same from here.
function requestFailureReason(error) {
  const status = error?.response?.status
  if (status !== undefined) return `HTTP 状态 ${status}${error.response.statusText ? ` ${error.response.statusText}` : ''}`
  if (error?.code === 'ECONNABORTED' || error?.code === 'ETIMEDOUT') return '无法连接到服务器：请求超时'
  if (error?.code === 'ERR_NETWORK' || error?.isAxiosError) {
    return '无法连接到服务器（连接被拒绝、超时、域名无法解析或跨域访问被拒绝）'
  }
  return `请求失败：${error?.message ?? String(error)}`
}

function unusable(diagnostic, reason) {
  return { toast: REQUEST_FAILED, diagnostic, reason }
}

function serverErrorText({ code, message }) {
  if (typeof message === 'string' && message !== '') return message
  return typeof code === 'string' ? code : JSON.stringify(code)
}
