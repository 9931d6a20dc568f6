// The broker link as the user sees it: idle, connecting, connected, or reconnecting after the
// socket closed while the client was active. Plain transitions on a state object, with the time
// passed in, so that a test can drive them on its own clock.
import dayjs from 'dayjs'

// How long the badge says "过载" after the worker last dropped messages the page was too slow for.
export const OVERLOAD_SHOWN_MS = 2000

export function createLinkState() {
  return {
    phase: 'idle', // 'idle' | 'connecting' | 'connected' | 'reconnecting'
    attempt: 0, // while reconnecting: the number of the attempt waited for or under way
    droppedAt: null, // while reconnecting: when the link went down
    everConnected: false, // this connection has been up at least once
    reconnects: 0, // reconnections that succeeded
    gap: null, // { reconnectedAt, downMs } for the first message after a reconnection
    overloadedAt: null, // when the worker last dropped messages the page was too slow for
  }
}

// A link that can be ended: anything but idle. 断开 is offered in all of these states.
export const isLinkActive = (state) => state.phase !== 'idle'

export const link = {
  // A fresh client starts connecting.
  started(state) {
    Object.assign(state, createLinkState(), { phase: 'connecting' })
  },

  // The socket closed while the client stays active: it tries again. A close while reconnecting
  // is a failed attempt, and the next one follows.
  dropped(state, now) {
    if (state.phase === 'reconnecting') {
      state.attempt++
      return
    }
    Object.assign(state, { phase: 'reconnecting', attempt: 1, droppedAt: now })
  },

  connected(state, now) {
    if (state.phase === 'reconnecting' && state.everConnected) {
      state.reconnects++
      state.gap = { reconnectedAt: now, downMs: now - state.droppedAt }
    }
    Object.assign(state, { phase: 'connected', attempt: 0, droppedAt: null, everConnected: true })
  },

  ended(state) {
    Object.assign(state, { phase: 'idle', attempt: 0, droppedAt: null, gap: null, overloadedAt: null })
  },

  overloaded(state, now) {
    state.overloadedAt = now
  },

  // The gap mark for a message arriving now: given to the first message after a reconnection only.
  takeGap(state) {
    const gap = state.gap
    if (gap) state.gap = null
    return gap
  },
}

// The badge text; `testing` is true while a connect's parameter test runs.
export function badgeText(state, now, { testing = false } = {}) {
  switch (state.phase) {
    case 'connected':
      return '已连接'
    case 'connecting':
      return '连接中'
    case 'reconnecting':
      return `重连中（第 ${state.attempt} 次）`
    default:
      return testing ? '连接中' : '未连接'
  }
}

// How long the link has been down, while reconnecting: "中断 12 秒"; a link that was never up did
// not break, it failed: "连接失败".
export function downtimeText(state, now) {
  if (state.phase !== 'reconnecting') return ''
  if (!state.everConnected) return '连接失败'
  return `中断 ${Math.max(0, Math.floor((now - state.droppedAt) / 1000))} 秒`
}

// "过载" while the worker is dropping messages the page is too slow for, and shortly after.
export function overloadText(state, now) {
  return state.overloadedAt !== null && now - state.overloadedAt < OVERLOAD_SHOWN_MS ? '过载' : ''
}

// The tooltip of a gap mark.
export function gapText({ reconnectedAt, downMs }) {
  return `重连于 ${dayjs(reconnectedAt).format('HH:mm:ss')}，中断 ${Math.round(downMs / 1000)} 秒`
}
