// Reads the time of a message from one of its fields: a numeric epoch in seconds or milliseconds
// (as a number or as text) or an ISO-8601 date and time. The result is milliseconds since the
// epoch, or NaN when the value is not a time this can read.
import { numberInText } from './values.js'

// Epochs below this are seconds: 1e11 s lies in the year 5138, while 1e11 ms is March 1973, so
// no device clock of interest falls on the wrong side.
const secondsBelow = 1e11

// Date, "T" or a space, time to the minute, optional seconds and fraction, optional zone.
const isoDateTime =
  /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$/i

export function readTime(value) {
  if (typeof value === 'number') return fromEpoch(value)
  if (typeof value !== 'string') return NaN
  const number = numberInText(value)
  return Number.isNaN(number) ? fromIso(value) : fromEpoch(number)
}

function fromEpoch(number) {
  if (!Number.isFinite(number)) return NaN
  return Math.abs(number) < secondsBelow ? number * 1000 : number
}

function fromIso(text) {
  const match = isoDateTime.exec(text)
  if (!match) return NaN
  const [, year, month, day, hour, minute, second = '0', fraction = '', zone] = match
  const parts = [year, month, day, hour, minute, second].map(Number)
  if (!validParts(parts)) return NaN
  const milliseconds = Number(fraction.padEnd(3, '0').slice(0, 3))
  const [y, mo, d, h, mi, s] = parts
  // Set through the full-year setters: the Date constructors read years below 100 as 19xx.
  const date = new Date(0)
  if (zone === undefined) {
    date.setFullYear(y, mo - 1, d)
    return date.setHours(h, mi, s, milliseconds)
  }
  const offset = zoneOffsetMinutes(zone)
  date.setUTCFullYear(y, mo - 1, d)
  return date.setUTCHours(h, mi, s, milliseconds) - offset * 60_000
}

function validParts([year, month, day, hour, minute, second]) {
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate()
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth &&
    hour <= 23 && minute <= 59 && second <= 59
}

// "Z", "+08", "+0800" or "+08:00" as minutes east of UTC; NaN for an hour or minute out of range.
function zoneOffsetMinutes(zone) {
  if (zone.toUpperCase() === 'Z') return 0
  const digits = zone.slice(1).replace(':', '')
  const hours = Number(digits.slice(0, 2))
  const minutes = Number(digits.slice(2) || 0)
  if (hours > 23 || minutes > 59) return NaN
  return (zone[0] === '-' ? -1 : 1) * (hours * 60 + minutes)
}

// Whether a value reads as a time between 1990 and 2100: what the x-axis selector offers, so that
// ordinary readings (21.5 would be 21.5 s after 1970) are not taken for times.
const plausibleFrom = Date.UTC(1990, 0, 1)
const plausibleUntil = Date.UTC(2100, 0, 1)

export function looksLikeTime(value) {
  const time = readTime(value)
  return time >= plausibleFrom && time < plausibleUntil
}
