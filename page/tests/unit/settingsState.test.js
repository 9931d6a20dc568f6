import { describe, expect, it } from 'vitest'
import { applySettingsRules, createSettingsState } from '../../src/settings/settingsState.js'

const ORVESSA = 'https://api.orvessa.test'
const RESULTS = {
  apiAddress: 'http://k/api?token=******',
  websocketAddress: 'ws://k/ws',
  stompTopic: '/t',
  stompToken: 'stk',
  stompClientId: 'cid',
  validated: true,
  lookupError: 'HTTP 状态 404',
}
const EMPTY_RESULTS = {
  apiAddress: '',
  websocketAddress: '',
  stompTopic: '',
  stompToken: '',
  stompClientId: '',
  validated: false,
  lookupError: '',
}

function pageState() {
  const state = createSettingsState(ORVESSA)
  let resets = 0
  applySettingsRules(state, { defaultOrvessaAddress: ORVESSA, onReset: () => resets++ })
  return { state, resets: () => resets }
}

describe('initial page state', () => {
  it('starts on Orvessa with the default address and everything else empty', () => {
    expect({ ...pageState().state }).toEqual({
      targetPlatform: 'orvessa',
      targetAddress: ORVESSA,
      appId: '',
      appSecret: '',
      userToken: '',
      deviceUuid: '',
      ...EMPTY_RESULTS,
      settingsCollapsed: false,
      savedKelmiraAddress: '',
    })
  })
})

describe('platform switch', () => {
  it('keeps the Kelmira address across switches and always uses the default for Orvessa', () => {
    const { state } = pageState()
    state.targetPlatform = 'kelmira'
    expect(state.targetAddress).toBe('')
    state.targetAddress = 'http://127.0.0.1:9'
    state.targetPlatform = 'orvessa'
    expect(state).toMatchObject({ targetAddress: ORVESSA, savedKelmiraAddress: 'http://127.0.0.1:9' })
    state.targetPlatform = 'kelmira'
    expect(state.targetAddress).toBe('http://127.0.0.1:9')
    state.targetPlatform = 'orvessa'
    state.targetPlatform = 'kelmira'
    expect(state.targetAddress).toBe('http://127.0.0.1:9')
  })
})

describe('reset of the lookup results', () => {
  it.each([
    ['appId', 'a'],
    ['appSecret', 's'],
    ['userToken', 't'],
    ['deviceUuid', ' '],
    ['targetPlatform', 'kelmira'],
  ])('a change of %s empties the results at once', (field, value) => {
    const { state, resets } = pageState()
    Object.assign(state, RESULTS)
    state[field] = value
    expect(state).toMatchObject(EMPTY_RESULTS)
    expect(resets()).toBe(1)
  })

  it.each([
    ['targetAddress', 'http://127.0.0.1:10'],
    ['settingsCollapsed', true],
  ])('a change of %s keeps them', (field, value) => {
    const { state, resets } = pageState()
    Object.assign(state, RESULTS)
    state[field] = value
    expect(state).toMatchObject(RESULTS)
    expect(resets()).toBe(0)
  })

  it('every keystroke counts, even one that restores an earlier value', () => {
    const { state, resets } = pageState()
    state.appId = 'ab'
    Object.assign(state, RESULTS)
    state.appId = 'a'
    state.appId = 'ab'
    expect(state).toMatchObject(EMPTY_RESULTS)
    expect(resets()).toBe(3)
  })
})
