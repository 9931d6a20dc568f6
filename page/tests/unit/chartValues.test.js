import { describe, expect, it } from 'vitest'
import { looksLikeTime, readTime } from '../../src/chart/timeField.js'
import { isPlottable, plotValue, unitAt, valueAt } from '../../src/chart/values.js'

const body = JSON.parse(`{
  "temperature": { "value": 21.5, "unit": "°C" },
  "sensors": [ { "temp": 1 }, { "temp": "2.25" }, { "temp": -3e2 } ],
  "matrix": [[1, 2], [3, 4]],
  "flags": { "door": true, "alarm": false },
  "nothing": null,
  "text": "warm",
  "padded": " 21.5",
  "hex": "0x10",
  "infinite": "Infinity",
  "huge": 1e400,
  "empty": "",
  "a.b": { "c d": 7 },
  "0": "key that looks like an index"
}`)

describe('the unit of a value', () => {
  it.each([
    ['a "unit" beside the value', '{"t":{"value":21.5,"unit":"°C"}}', ['t', 'value'], '°C'],
    ['"units" too', '{"p":1013,"units":"hPa"}', ['p'], 'hPa'],
    ['none beside it', '{"t":{"value":21.5},"unit":"K"}', ['t', 'value'], ''],
    ['a unit that is not text', '{"v":1,"unit":3}', ['v'], ''],
    ['not the "unit" field itself', '{"unit":"5"}', ['unit'], ''],
    ['an element of an array', '{"v":[1,2],"unit":"m"}', ['v', 0], ''],
  ])('%s', (_, text, segments, unit) => {
    expect(unitAt(JSON.parse(text), segments)).toBe(unit)
  })
})

describe('the plotted value at a path', () => {
  it.each([
    ['a nested number', ['temperature', 'value'], 21.5],
    ['an array element', ['sensors', 2, 'temp'], -300],
    ['a number in a string', ['sensors', 1, 'temp'], 2.25],
    ['arrays in arrays', ['matrix', 1, 0], 3],
    ['true as 1', ['flags', 'door'], 1],
    ['false as 0', ['flags', 'alarm'], 0],
    ['keys with dots and spaces', ['a.b', 'c d'], 7],
    ['a missing key', ['temperature', 'max'], NaN],
    ['an index past the end', ['sensors', 3, 'temp'], NaN],
    ['an index into an object', ['temperature', 0], NaN],
    ['a key into an array', ['sensors', '0', 'temp'], NaN],
    ['a step through a number', ['temperature', 'value', 'x'], NaN],
    ['null', ['nothing'], NaN],
    ['an object', ['temperature'], NaN],
    ['text that is not a number', ['text'], NaN],
    ['a number padded with a space', ['padded'], NaN],
    ['hexadecimal text', ['hex'], NaN],
    ['"Infinity"', ['infinite'], NaN],
    ['a number beyond double range', ['huge'], NaN],
    ['empty text', ['empty'], NaN],
  ])('%s', (_, segments, expected) => {
    expect(plotValue(valueAt(body, segments))).toBe(expected)
  })

  it('finds nothing in a body that is not JSON', () => {
    expect(plotValue(valueAt(undefined, ['temperature']))).toBeNaN()
    expect(valueAt('plain text', [0])).toBeUndefined()
  })

  it('treats NaN and infinities as gaps wherever they come from', () => {
    for (const value of [NaN, Infinity, -Infinity, '-Infinity', 'NaN']) expect(plotValue(value)).toBeNaN()
    expect(isPlottable(-0.5)).toBe(true)
    expect(isPlottable('1e3')).toBe(true)
    expect(isPlottable({})).toBe(false)
  })
})

describe('reading a time field', () => {
  const utc = Date.UTC(2026, 11, 14, 2, 0, 0, 123)

  it.each([
    ['epoch seconds', 1797213600, 1797213600_000],
    ['epoch seconds with a fraction', 1797213600.5, 1797213600_500],
    ['epoch milliseconds', 1797213600123, 1797213600123],
    ['epoch seconds as text', '1797213600', 1797213600_000],
    ['epoch milliseconds as text', '1797213600123', 1797213600123],
    ['ISO in UTC', '2026-12-14T02:00:00.123Z', utc],
    ['ISO with +08:00', '2026-12-14T10:00:00.123+08:00', utc],
    ['ISO with +0800', '2026-12-14T10:00:00.123+0800', utc],
    ['ISO with a negative zone', '2026-12-13T21:30:00.123-04:30', utc],
    ['ISO with a space and a long fraction', '2026-12-14 02:00:00.123456Z', utc],
    ['ISO to the minute', '2026-12-14T02:00Z', Date.UTC(2026, 11, 14, 2, 0)],
  ])('%s', (_, value, expected) => {
    expect(readTime(value)).toBe(expected)
  })

  it('keeps years below 100 as written', () => {
    const date = new Date(readTime('0050-01-01T00:00:00Z'))
    expect([date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate()]).toEqual([50, 0, 1])
  })

  it('reads an ISO time without a zone as local time', () => {
    expect(readTime('2026-12-14T10:00:00.5')).toBe(new Date(2026, 11, 14, 10, 0, 0, 500).getTime())
  })

  it.each([
    ['text', 'yesterday'],
    ['an empty string', ''],
    ['a date alone', '2026-12-14'],
    ['the 30th of February', '2026-02-30T00:00:00Z'],
    ['hour 24', '2026-12-14T24:00:00Z'],
    ['a zone out of range', '2026-12-14T10:00:00+25:00'],
    ['trailing text', '2026-12-14T10:00:00Zx'],
    ['a boolean', true],
    ['null', null],
    ['an object', { seconds: 1 }],
    ['Infinity', Infinity],
  ])('cannot read %s', (_, value) => {
    expect(readTime(value)).toBeNaN()
  })
})

describe('offering time fields', () => {
  it.each([
    ['an ISO time', '2026-12-14T02:00:00.123Z', true],
    ['epoch seconds', 1797213600, true],
    ['epoch milliseconds as text', '1797213600123', true],
    ['a reading', 21.5, false],
    ['a counter', 1234, false],
    ['a year far ahead in ms', 4102444800000, false],
    ['text', 'ok', false],
  ])('%s: %s', (_, value, expected) => {
    expect(looksLikeTime(value)).toBe(expected)
  })
})
