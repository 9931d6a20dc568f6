// Stands in for the desktop program's relay in the page's top frame: marks the root element and
// answers the page's request messages with `handler.postMessage(text)`, which returns the reply or
// throws the error, as the program's channel does. The requests are taken as the page posts them
// and answered as the window's own messages, without the task happy-dom's postMessage waits for,
// so that a test's flushPromises sees them through. Returns the function that takes it away.
import { CHANNEL, PRESENCE_ATTRIBUTE } from '../../src/desktop/desktop.js'

export function installFakeDesktop(win, handler) {
  const requestStart = `{"channel":${JSON.stringify(CHANNEL)},"request":`
  const answer = async (id, text) => {
    let outcome
    try {
      outcome = { value: await handler.postMessage(text) }
    } catch (error) {
      outcome = { error: error.message }
    }
    const data = JSON.stringify({ channel: CHANNEL, reply: id, ...outcome })
    win.dispatchEvent(new win.MessageEvent('message', { data, source: win, origin: win.location.origin }))
  }
  const postMessage = win.postMessage
  win.postMessage = function (data, ...rest) {
    if (typeof data !== 'string' || !data.startsWith(requestStart)) return postMessage.call(this, data, ...rest)
    const { request: id, text } = JSON.parse(data)
    answer(id, text)
  }
  win.document.documentElement.setAttribute(PRESENCE_ATTRIBUTE, '')
  return () => {
    win.postMessage = postMessage
    win.document.documentElement.removeAttribute(PRESENCE_ATTRIBUTE)
  }
}
