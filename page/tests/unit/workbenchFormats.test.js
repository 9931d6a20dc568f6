// The workbench's text formats: path syntax, the lossless JSON reader, the filter, and the two
// export formats.
import { describe, expect, it } from 'vitest'
import { LogEntry } from '../../src/log/entry.js'
import { CsvTable, csvField, isoTime, jsonLine } from '../../src/workbench/exportFormats.js'
import { exportEntries, exportFileName } from '../../src/workbench/exporter.js'
import { INVALID_REGEX, parseFilter } from '../../src/workbench/filter.js'
import { formatPath, parsePath } from '../../src/workbench/jsonPath.js'
import { parseJson, prettyJson, stringifyJson, tryParseJson } from '../../src/workbench/losslessJson.js'

describe('path syntax', () => {
  it.each([
    [['sensors', 2, 'temp'], 'sensors[2].temp'],
    [[0, 'a'], '[0].a'],
    [['_x', '$y', 'z9'], '_x.$y.z9'],
    [['a.b'], '["a.b"]'],
    [['meta', 'a.b', 'c'], 'meta["a.b"].c'],
    [['say "hi"'], '["say \\"hi\\""]'],
    [['back\\slash', ''], '["back\\\\slash"][""]'],
    [['9lives', 'with space', '温度'], '["9lives"]["with space"]["温度"]'],
    [['[0]'], '["[0]"]'],
    [[], ''],
  ])('%j is written %s and read back', (segments, text) => {
    expect(formatPath(segments)).toBe(text)
    expect(parsePath(text)).toEqual(segments)
  })

  it.each(['a..b', '.a', 'a[01]', 'a["x]', 'a[x]', 'a.', '[-1]'])('rejects %s', (text) => {
    expect(() => parsePath(text)).toThrow(SyntaxError)
  })
})

describe('lossless JSON reader', () => {
  it('keeps number digits, member order and repeated keys', () => {
    const text = '{"id": 18446744073709551615, "f": 1.50, "e": -2E+3, "k": 1, "k": 2, "s": "a\\u00fc\\n", "n": [null, true, false, {}, []]}'
    const node = parseJson(text)
    expect(stringifyJson(node)).toBe('{"id":18446744073709551615,"f":1.50,"e":-2E+3,"k":1,"k":2,"s":"aü\\n","n":[null,true,false,{},[]]}')
    expect(node.entries.map(([key]) => key)).toEqual(['id', 'f', 'e', 'k', 'k', 's', 'n'])
  })

  it.each([
    '', ' ', '{', '{"a":1,}', '[1,]', '01', '-', '1.', '.5', '+1', "'a'", '"a', '"\t"', '"\\x"', 'tru', 'nul',
    '{"a" 1}', '{a:1}', '[1 2]', '1 2', 'NaN', '{"a":1}x', '\u00a0{}',
  ])('rejects %j as JSON.parse does', (text) => {
    expect(() => JSON.parse(text)).toThrow()
    expect(tryParseJson(text)).toBeNull()
  })

  it.each([' {"a" : [ 1 , 2 ] } \n', '"\\ud800"', '-0.0e-0', '[[[]]]', '"é\\/"'])('accepts %j as JSON.parse does', (text) => {
    expect(JSON.parse(stringifyJson(parseJson(text)))).toEqual(JSON.parse(text))
  })

  it('pretty-prints with two spaces', () => {
    expect(prettyJson(parseJson('{"a":[1,{"b":null}],"c":{},"d":[]}'))).toBe(
      '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ],\n  "c": {},\n  "d": []\n}',
    )
  })
})

describe('filter', () => {
  const entry = (body, destination = '/topic/Dev-1') => ({ body, headers: { destination } })
  const bodies = [entry('{"Temp":21.5}'), entry('alarm: a.b'), entry('x', '/topic/other'), entry('多行\n第二行')]
  const matching = (text) => {
    const { match, error } = parseFilter(text)
    return error ?? (match ? bodies.filter(match).map((e) => e.body) : 'all')
  }

  it.each([
    ['', 'all'],
    ['temp', ['{"Temp":21.5}']],
    ['A.B', ['alarm: a.b']],
    ['a.c', []],
    ['dev-1', ['{"Temp":21.5}', 'alarm: a.b', '多行\n第二行']],
    ['/topic/other', ['x']],
    ['/^x$/', ['x']],
    ['/te.p/', []],
    ['/te.p/i', ['{"Temp":21.5}']],
    ['/^第二行/m', ['多行\n第二行']],
    ['/多行.第二行/', []],
    ['/多行.第二行/s', ['多行\n第二行']],
    ['/\\u{7b2c}/u', ['多行\n第二行']],
    ['/(/', INVALID_REGEX],
    ['/a/ii', []], // repeated flags: not a regular expression, so plain text
    ['/x/g', []], // a flag that is not offered: plain text as well
  ])('%s', (text, expected) => {
    expect(matching(text)).toEqual(expected)
  })
})

describe('export formats', () => {
  const at = new Date(2026, 11, 14, 10, 0, 0, 123).getTime()
  const make = (body, headers = { destination: '/topic/t', 'message-id': '7' }) => new LogEntry(body, at, { headers })
  const offset = isoTime(at).slice(-6)

  it.each([
    ['a nested object', '{"a":{"b":[1,2]},"s":"x"}', '{"a":{"b":[1,2]},"s":"x"}'],
    ['a pretty-printed body on one line', '{\n  "a": 1\n}', '{"a":1}'],
    ['a 64-bit integer as its digits', '{"id":9007199254740993}', '{"id":9007199254740993}'],
    ['a body that is not JSON as text', 'temp=21 "ok"', '"temp=21 \\"ok\\""'],
    ['invalid UTF-8 as its replacement characters', 'a\ufffdb', '"a\ufffdb"'],
    ['an empty body as an empty string', '', '""'],
    ['a JSON string as a string value', '"plain"', '"plain"'],
  ])('JSON Lines: %s', (_, body, written) => {
    const line = jsonLine(make(body))
    expect(line).toBe(`{"time":"2026-12-14T10:00:00.123${offset}","direction":"in","destination":"/topic/t","headers":{"destination":"/topic/t","message-id":"7"},"body":${written}}\n`)
    expect(line.indexOf('\n')).toBe(line.length - 1)
    JSON.parse(line)
  })

  it('JSON Lines: a message without a destination has null there', () => {
    expect(JSON.parse(jsonLine(make('1', {}))).destination).toBeNull()
  })

  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['cr\r', '"cr\r"'],
    ['', ''],
    [' spaced ', ' spaced '],
  ])('CSV field %j is written %s', (text, written) => {
    expect(csvField(text)).toBe(written)
  })

  it('CSV: one column per numeric, string or boolean leaf path, in first-seen order, empty where missing; a body that is not JSON in "body"', () => {
    const table = new CsvTable()
    for (const body of [
      '{"sensors":[{"temp":21.5,"ok":true}],"id":18446744073709551615}',
      'not json',
      '{"id":2,"a.b":"x,y","q\\"k":"say \\"hi\\"","sensors":[{"temp":-1e3,"ok":false},{"temp":3}],"none":null,"e":{}}',
      '',
    ]) table.add(make(body))
    const time = `2026-12-14T10:00:00.123${offset}`
    const text = table.header() + [0, 1, 2, 3].map((index) => table.row(index)).join('')
    expect(text).toBe('\uFEFF' + [
      'time,direction,destination,sensors[0].temp,sensors[0].ok,id,body,"[""a.b""]","[""q\\""k""]",sensors[1].temp',
      `${time},in,/topic/t,21.5,true,18446744073709551615,,,,`,
      `${time},in,/topic/t,,,,not json,,,`,
      `${time},in,/topic/t,-1e3,false,2,,"x,y","say ""hi""",3`,
      `${time},in,/topic/t,,,,,,,`,
      '',
    ].join('\r\n'))
  })

  it.each([
    ['=HYPERLINK("http://x","y")', `"'=HYPERLINK(""http://x"",""y"")"`],
    ['+cmd|x', "'+cmd|x"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\t=1', "'\t=1"],
    ['\r=1', `"'\r=1"`],
    ['-12.5', '-12.5'],
    ['+3', '+3'],
    ['-1e3', '-1e3'],
    ['a=b', 'a=b'],
  ])('CSV cell %j cannot run as a formula: %s', (leaf, written) => {
    const table = new CsvTable()
    table.add(make(JSON.stringify({ v: leaf }), { destination: leaf }))
    expect(table.row(0)).toBe(`2026-12-14T10:00:00.123${offset},in,${written},${written}\r\n`)
  })
})

describe('exporter', () => {
  const entries = Array.from({ length: 1000 }, (_, n) => new LogEntry(`{"n":${n}}`, 0, { headers: { destination: '/t' } }))

  it('works in slices of a few milliseconds with the event loop free between them, keeping only what is accepted', async () => {
    let clock = 0
    const sliceStarts = []
    let sliceStart = 0
    const result = await exportEntries(entries, 'jsonl', {
      now: () => clock,
      accept: (entry) => {
        clock += 0.1 // each message costs 0.1 ms
        return JSON.parse(entry.body).n % 2 === 0
      },
      pause: async () => {
        sliceStarts.push(clock - sliceStart)
        sliceStart = clock
      },
    })
    expect(result.count).toBe(500)
    expect(await new Blob(result.parts).text()).toBe(entries.filter((_, n) => n % 2 === 0).map(jsonLine).join(''))
    expect(sliceStarts.length).toBeGreaterThan(5)
    for (const took of sliceStarts) expect(took).toBeLessThan(16)
    expect(result.parts.length).toBe(sliceStarts.length + 1) // one piece per slice
  })

  it('writes CSV with the header first, over every accepted message', async () => {
    const { parts, count } = await exportEntries(entries.slice(0, 3), 'csv', { accept: (entry) => entry.body !== '{"n":1}' })
    expect(count).toBe(2)
    expect((await new Blob(parts).text()).split('\r\n').map((line) => line.split(',').slice(1).join(','))).toEqual(['direction,destination,n', 'in,/t,0', 'in,/t,2', ''])
  })

  it.each([
    ['0f1e-22', new Date(2026, 11, 4, 9, 5, 7), 'jsonl', 'tessivane-0f1e-22-20261204-090507.jsonl'],
    ['a/b c', new Date(2026, 0, 1, 23, 59, 59), 'csv', 'tessivane-a_b_c-20260101-235959.csv'],
    ['', new Date(2026, 0, 1), 'csv', 'tessivane-device-20260101-000000.csv'],
  ])('names the file for device %j', (uuid, date, format, name) => {
    expect(exportFileName(uuid, date, format)).toBe(name)
  })
})
