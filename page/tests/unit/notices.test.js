import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { noticesText, packageDirOf } from '../../tools/notices.js'

describe('packageDirOf', () => {
  it.each([
    ['/p/node_modules/vue/dist/vue.js', '/p/node_modules/vue'],
    ['/p/node_modules/@stomp/stompjs/esm6/index.js', '/p/node_modules/@stomp/stompjs'],
    ['/p/node_modules/a/node_modules/b/index.js', '/p/node_modules/a/node_modules/b'],
    ['\0/p/node_modules/dayjs/esm/index.js?commonjs-proxy', '/p/node_modules/dayjs'],
    ['/p/src/main.js', null],
    ['\0vite/preload-helper', null],
    ['/p/node_modules/@scope', null],
  ])('%s', (id, dir) => expect(packageDirOf(id)).toBe(dir))
})

describe('noticesText', () => {
  let root
  afterEach(() => rmSync(root, { recursive: true, force: true }))

  function fakePackage(name, manifest, files = {}) {
    const dir = join(root, 'node_modules', name)
    mkdirSync(dir, { recursive: true })
    writeFileSync(join(dir, 'package.json'), JSON.stringify({ name, ...manifest }))
    for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text)
    return dir
  }

  it('lists each package once, sorted, with its licence and licence texts', () => {
    root = mkdtempSync(join(tmpdir(), 'notices-'))
    const zed = fakePackage('zed', { version: '2.0.0', license: 'MIT' }, { 'LICENSE.md': 'Zed text\n', 'README.md': 'not a licence' })
    const scoped = fakePackage('@a/b', { version: '1.0.0', license: { type: 'Apache-2.0' } }, { NOTICE: 'B notice', LICENSE: 'B text' })
    const bare = fakePackage('bare', { version: '0.1.0' })
    const text = noticesText(new Set([zed, scoped, bare, zed]))
    expect(text.split('\n').slice(0, 5)).toEqual([
      'The page is built from these packages, each under its own licence:',
      '',
      '  @a/b 1.0.0',
      '  bare 0.1.0',
      '  zed 2.0.0',
    ])
    expect(text).toContain('@a/b 1.0.0 — Apache-2.0\n\nB text\n\nB notice')
    expect(text).toContain('bare 0.1.0 — UNKNOWN')
    expect(text).toContain('zed 2.0.0 — MIT\n\nZed text\n')
    expect(text).not.toContain('not a licence')
    expect(text.match(/zed 2\.0\.0 —/g)).toHaveLength(1)
  })
})
