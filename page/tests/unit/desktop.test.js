// The page's side of the desktop program: requests through the one page channel, and saving files
// through it or, in a plain browser, as downloads.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { CHANNEL, findDesktop, toBase64 } from '../../src/desktop/desktop.js'
import { SAVE_PIECE_BYTES, save, saveInPieces } from '../../src/desktop/download.js'
import { installFakeDesktop } from './fakeDesktop.js'

let removeDesktop
afterEach(() => {
  removeDesktop?.()
  removeDesktop = undefined
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

function desktopWindow(postMessage) {
  removeDesktop = installFakeDesktop(window, { postMessage })
  return window
}

// The program as the page sees it: replies by kind, every request noted.
function program(replies) {
  const requests = []
  const postMessage = vi.fn(async (text) => {
    const request = JSON.parse(text)
    requests.push(request)
    const reply = replies[request.kind]
    if (reply instanceof Error) throw reply
    return reply
  })
  return { requests, win: desktopWindow(postMessage) }
}

describe('page channel', () => {
  it('is missing in a plain browser, even one with a script message handler of that name', () => {
    expect(findDesktop({})).toBeNull()
    expect(findDesktop(window)).toBeNull()
    window.webkit = { messageHandlers: { [CHANNEL]: { postMessage() {} } } }
    try {
      expect(findDesktop(window)).toBeNull()
    } finally {
      delete window.webkit
    }
  })

  it('sends each request as JSON text naming its kind and settles it with its own reply', async () => {
    const postMessage = vi.fn(async (text) => {
      const request = JSON.parse(text)
      if (request.kind === 'devices.rename') return { device: { name: request.name } }
      throw new Error('a file to save has no name')
    })
    const desktop = findDesktop(desktopWindow(postMessage))
    const replies = await Promise.allSettled([
      desktop.devices.rename({ platform: 'orvessa', appId: 'a', uuid: 'u' }, 'rig'),
      desktop.pieces.begin(''),
      desktop.devices.rename({ platform: 'orvessa', appId: 'a', uuid: 'u' }, 'pump'),
    ])
    expect(postMessage.mock.calls.map(([text]) => text)).toEqual([
      '{"kind":"devices.rename","device":{"platform":"orvessa","appId":"a","uuid":"u"},"name":"rig"}',
      '{"kind":"download.begin","name":""}',
      '{"kind":"devices.rename","device":{"platform":"orvessa","appId":"a","uuid":"u"},"name":"pump"}',
    ])
    expect(replies[0]).toEqual({ status: 'fulfilled', value: { device: { name: 'rig' } } })
    expect(replies[1].reason.message).toBe('a file to save has no name')
    expect(replies[2]).toEqual({ status: 'fulfilled', value: { device: { name: 'pump' } } })
  })

  it('takes no reply from another window', async () => {
    const desktop = findDesktop(desktopWindow(async () => ({ devices: ['real'] })))
    const other = { postMessage() {} }
    const forged = JSON.stringify({ channel: CHANNEL, reply: 1, value: { devices: ['forged'] } })
    // A frame posts a reply for every id the page may be waiting on, before the relay answers.
    const listed = desktop.devices.list()
    for (let id = 0; id < 1000; id++) {
      window.dispatchEvent(new MessageEvent('message', { data: forged.replace('"reply":1', `"reply":${id}`), source: other }))
    }
    expect(await listed).toEqual({ devices: ['real'] })
  })
})

describe('saving a file', () => {
  const saved = { 'download.begin': { file: '3' }, 'download.write': { written: 1 }, 'download.finish': { outcome: 'saved' } }

  it('in the desktop window goes to the file the save dialog chose in pieces of at most 1 MiB, under the page’s name', async () => {
    const bytes = Uint8Array.from({ length: 2 * SAVE_PIECE_BYTES + 5 }, (_, n) => (n * 31) % 256)
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click')
    const { requests, win } = program(saved)
    expect(await save(new Blob([bytes], { type: 'image/png' }), 'tessivane-d-1.png', { win })).toEqual({ saved: true })
    expect(requests.map((r) => r.kind)).toEqual(['download.begin', 'download.write', 'download.write', 'download.write', 'download.finish'])
    expect(requests[0].name).toBe('tessivane-d-1.png')
    const pieces = requests.filter((r) => r.kind === 'download.write').map((r) => Buffer.from(r.base64, 'base64'))
    expect(pieces.map((piece) => piece.length)).toEqual([SAVE_PIECE_BYTES, SAVE_PIECE_BYTES, 5])
    expect(Buffer.concat(pieces).equals(Buffer.from(bytes))).toBe(true)
    expect(requests.every((r) => r.kind === 'download.begin' || r.file === '3')).toBe(true)
    expect(click).not.toHaveBeenCalled() // the program writes it, not the browser
  })

  it.each([
    ['cancelled', { 'download.begin': { cancelled: true } }, { cancelled: true }, ['download.begin']],
    ['refused at the start', { 'download.begin': new Error('cannot write in the folder of /x/a.csv: Permission denied') },
      { saved: false, reason: 'cannot write in the folder of /x/a.csv: Permission denied' }, ['download.begin']],
    ['out of disk space', { ...saved, 'download.write': new Error('磁盘空间不足'), 'download.abort': {} },
      { saved: false, reason: '磁盘空间不足' }, ['download.begin', 'download.write', 'download.abort']],
  ])('in the desktop window reports the program’s outcome: %s', async (_, replies, expected, kinds) => {
    const { requests, win } = program(replies)
    expect(await save(new Blob(['{"n":1}\n']), 'a.jsonl', { win })).toEqual(expected)
    await vi.waitFor(() => expect(requests.map((r) => r.kind)).toEqual(kinds))
  })

  it('in a plain browser downloads through a link with the file name', async () => {
    const clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push({ href: this.href, download: this.download, attached: this.isConnected })
    })
    expect(await save(new Blob(['x']), 'a.csv', { win: window })).toEqual({ saved: true })
    expect(clicked).toEqual([{ href: expect.stringMatching(/^blob:/), download: 'a.csv', attached: true }])
    expect(document.querySelector('a')).toBeNull()
  })
})

describe('saving a file written a piece at a time', () => {
  const twoPieces = async (put) => {
    await put('{"n":1}\n')
    await put(new Uint8Array([0, 1, 255]))
  }

  it('in the desktop window sends each piece to the file the save dialog chose, text as text and bytes as Base64', async () => {
    const { requests, win } = program({ 'download.begin': { file: '7' }, 'download.write': { written: 1 }, 'download.finish': { outcome: 'saved' } })
    expect(await saveInPieces('a.mcap', twoPieces, { win })).toEqual({ saved: true })
    expect(requests.map(({ kind, ...fields }) => [kind, fields])).toEqual([
      ['download.begin', { name: 'a.mcap' }],
      ['download.write', { file: '7', text: '{"n":1}\n' }],
      ['download.write', { file: '7', base64: 'AAH/' }],
      ['download.finish', { file: '7' }],
    ])
  })

  it('makes nothing when the user cancels the dialog', async () => {
    const produce = vi.fn()
    const { requests, win } = program({ 'download.begin': { cancelled: true } })
    expect(await saveInPieces('a.csv', produce, { win })).toEqual({ cancelled: true })
    expect(produce).not.toHaveBeenCalled()
    expect(requests.map((r) => r.kind)).toEqual(['download.begin'])
  })

  it.each([
    ['a refused piece', { 'download.write': new Error('磁盘空间不足') }, twoPieces, '磁盘空间不足', ['download.begin', 'download.write', 'download.abort']],
    ['a failure of the page’s own', {}, async () => { throw new Error('读取失败') }, '读取失败', ['download.begin', 'download.abort']],
  ])('stops at %s, says why and leaves no file', async (_, failures, produce, reason, kinds) => {
    const { requests, win } = program({ 'download.begin': { file: '1' }, 'download.abort': {}, ...failures })
    expect(await saveInPieces('a.jsonl', produce, { win })).toEqual({ saved: false, reason })
    await vi.waitFor(() => expect(requests.map((r) => r.kind)).toEqual(kinds))
  })

  it('in a plain browser downloads the pieces as one file', async () => {
    let blob
    vi.spyOn(URL, 'createObjectURL').mockImplementation((made) => { blob = made; return 'blob:x/1' })
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    expect(await saveInPieces('a.mcap', twoPieces, { type: 'application/octet-stream', win: window })).toEqual({ saved: true })
    expect(blob.type).toBe('application/octet-stream')
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([...new TextEncoder().encode('{"n":1}\n'), 0, 1, 255])
  })

  it('writes bytes as Base64 past the size of one conversion step', () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, n) => (n * 7919) % 256)
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'))
  })
})

