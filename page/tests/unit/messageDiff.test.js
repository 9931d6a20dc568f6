import { describe, expect, it } from 'vitest'
import { diffJson, diffLines, diffMessages, previousOf } from '../../src/workbench/messageDiff.js'

const changes = (before, after) => diffJson(before, after).filter((row) => row.kind !== 'same')

describe('comparing a JSON message with the previous one', () => {
  it.each([
    ['a changed value', '{"t":21.5,"h":40}', '{"t":22,"h":40}', [{ kind: 'changed', path: 't', before: '21.5', after: '22' }]],
    ['nested objects, added and removed', '{"s":{"a":1,"b":2}}', '{"s":{"a":1,"c":3}}', [
      { kind: 'removed', path: 's.b', before: '2' },
      { kind: 'added', path: 's.c', after: '3' },
    ]],
    ['arrays of different length, in index order', '{"v":[1,2,3,4,5,6,7,8,9,10,11]}', '{"v":[1,2,3,4,5,6,7,8,9,10]}', [
      { kind: 'removed', path: 'v[10]', before: '11' },
    ]],
    ['a type change from object to number', '{"a":{"x":1}}', '{"a":5}', [
      { kind: 'added', path: 'a', after: '5' },
      { kind: 'removed', path: 'a.x', before: '1' },
    ]],
    ['a string that became a number', '{"a":"1"}', '{"a":1}', [{ kind: 'changed', path: 'a', before: '"1"', after: '1' }]],
    ['keys with dots', '{"a.b":1,"a":{"b":2}}', '{"a.b":3,"a":{"b":2}}', [{ kind: 'changed', path: '["a.b"]', before: '1', after: '3' }]],
    ['big integers exactly', '{"id":12345678901234567890}', '{"id":12345678901234567891}', [
      { kind: 'changed', path: 'id', before: '12345678901234567890', after: '12345678901234567891' },
    ]],
    ['an emptied array', '{"v":[1]}', '{"v":[]}', [
      { kind: 'added', path: 'v', after: '[]' },
      { kind: 'removed', path: 'v[0]', before: '1' },
    ]],
  ])('%s', (_, before, after, expected) => {
    expect(changes(before, after)).toEqual(expected)
  })

  it('keeps the unchanged paths, in path order, for the view to fold', () => {
    expect(diffJson('{"b":1,"a":[0,1]}', '{"a":[0,2],"b":1}').map((row) => [row.kind, row.path])).toEqual([
      ['same', 'a[0]'],
      ['changed', 'a[1]'],
      ['same', 'b'],
    ])
  })

  it('is null when either body is not JSON', () => {
    expect(diffJson('not json', '{}')).toBeNull()
    expect(diffJson('{}', '{')).toBeNull()
  })
})

describe('comparing other bodies line by line', () => {
  it('finds the lines added and removed around the common ones', () => {
    expect(diffLines('a\nb\nc', 'a\nc\nd')).toEqual([
      { kind: 'same', text: 'a' },
      { kind: 'removed', text: 'b' },
      { kind: 'same', text: 'c' },
      { kind: 'added', text: 'd' },
    ])
  })

  it('compares a non-JSON pair as text', () => {
    expect(diffMessages({ body: 'x=1' }, { body: 'x=2' })).toEqual({
      text: [{ kind: 'removed', text: 'x=1' }, { kind: 'added', text: 'x=2' }],
    })
  })
})

describe('comparing a body over 64 KiB', () => {
  const huge = (n) => JSON.stringify({ items: Array.from({ length: 10_000 }, (_, index) => ({ index, n })) })
  const lines = 'line\n'.repeat(20_000)
  const bytes = (body) => new TextEncoder().encode(body).length
  it.each([
    ['the same JSON', huge(1), huge(1), true],
    ['JSON that changed', huge(1), huge(2), false],
    ['a small body before a huge one', '{"n":1}', huge(1), false],
    ['a huge body before a small one', huge(1), '{"n":1}', false],
    ['text of many lines', lines, `${lines}more`, false],
  ])('%s: only whether it is the same, and the sizes', (_, before, after, same) => {
    expect(diffMessages({ body: before }, { body: after, size: bytes(after) })).toEqual({
      long: { same, beforeBytes: bytes(before), afterBytes: bytes(after) },
    })
  })
})

describe('the previous message of the same destination', () => {
  const entry = (destination, body) => ({ body, headers: { destination } })
  const recording = (entries) => ({ length: entries.length, at: (index) => entries[index] })

  it('skips other destinations and has none for the first', () => {
    const [a1, b1, a2] = [entry('/a', '1'), entry('/b', '2'), entry('/a', '3')]
    const held = recording([a1, b1, a2])
    expect(previousOf(held, a2)).toBe(a1)
    expect(previousOf(held, b1)).toBeNull()
    expect(previousOf(held, entry('/a', 'not recorded'))).toBeNull()
  })
})
