// Building the platform lookup: the request address with its exact query encoding, and the
// address shown in the results panel with the secret masked.
import { PLATFORMS, requiredInputs } from './platforms.js'

export const MASK = '******'
export const BAD_ADDRESS = '请检查目标地址格式'

const KEPT_AS_IS = { '%3A': ':', '%24': '$', '%2C': ',', '%20': '+', '%5B': '[', '%5D': ']' }

// UTF-8 percent-encoding with upper-case hex; letters, digits and - _ . ! ~ * ' ( ) : $ , [ ]
// stay as they are and a space becomes "+". Lone surrogates become U+FFFD instead of throwing.
export function encodeQueryComponent(text) {
  return encodeURIComponent(String(text).toWellFormed()).replace(
    /%(3A|24|2C|20|5B|5D)/g,
    (escape) => KEPT_AS_IS[escape],
  )
}

export function encodeLookupQuery(pairs) {
  return pairs.map(([name, value]) => `${encodeQueryComponent(name)}=${encodeQueryComponent(value)}`).join('&')
}

// The first required input that holds no character at all, as its error text.
function missingInput(state) {
  const missing = requiredInputs(state.targetPlatform).find(([field]) => !state[field])
  return missing ? missing[1] : null
}

// Returns { error } or { requestUrl, apiAddress } for the inputs in `state`.
export function planLookup(state) {
  const missing = missingInput(state)
  if (missing) return { error: missing }

  const platform = PLATFORMS[state.targetPlatform]
  const lookupAddress = parseWebAddress(state.targetAddress)
  if (!lookupAddress) return { error: BAD_ADDRESS }
  if (!lookupAddress.pathname.endsWith('/')) lookupAddress.pathname += '/'
  lookupAddress.pathname += platform.lookupPath
  // An address such as "host:8080" parses with an opaque path that takes no path segments.
  if (!lookupAddress.pathname.endsWith(`/${platform.lookupPath}`)) return { error: BAD_ADDRESS }

  const query = platform.lookupQuery(state)
  return {
    requestUrl: requestAddress(lookupAddress, query),
    apiAddress: shownAddress(lookupAddress, query, platform.maskedParameter),
  }
}

// An http:// or https:// address with a host, or null. The URL parser alone is too forgiving:
// it takes "htp:/bad address" (any scheme), "http:host" and "http:///host" (slashes made up or
// dropped) as addresses.
function parseWebAddress(text) {
  if (!/^https?:\/\/[^/\\?#\s]/i.test(text.trim())) return null
  try {
    const url = new URL(text)
    return url.hostname ? url : null
  } catch {
    return null
  }
}

// The target's own query stays and the lookup query follows it; the fragment is never sent.
function requestAddress(lookupAddress, query) {
  const url = new URL(lookupAddress)
  url.hash = ''
  const separator = url.href.includes('?') ? '&' : '?'
  return url.href + separator + encodeLookupQuery(query)
}

// The lookup query replaces the target's, written by the form-urlencoded serializer.
function shownAddress(lookupAddress, query, maskedParameter) {
  const url = new URL(lookupAddress)
  const shownQuery = query.map(([name, value]) => [name, name === maskedParameter ? MASK : value])
  url.search = new URLSearchParams(shownQuery).toString()
  return url.href
}
