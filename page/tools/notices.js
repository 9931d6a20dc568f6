// Vite plugin: writes third-party-notices.txt into the build, the notices of every package whose
// code the build bundles (the page's dependencies in package.json and what they bring in, the
// broker worker's too), each with its version, licence and licence text. Made at every build from
// the bundled modules, so a new dependency cannot be left out; sorted, so the same lockfile gives
// the same file.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

export const noticesFileName = 'third-party-notices.txt'

const licenceFile = /^(licen[cs]e|copying|notice)(\.(md|txt))?$/i

// "/x/node_modules/@scope/name/dist/a.js" → "/x/node_modules/@scope/name"; null outside node_modules.
export function packageDirOf(moduleId) {
  const path = moduleId.replace(/^\0/, '').split('?')[0]
  const marker = '/node_modules/'
  const at = path.lastIndexOf(marker)
  if (at < 0) return null
  const parts = path.slice(at + marker.length).split('/')
  const nameParts = parts[0].startsWith('@') ? 2 : 1
  if (parts.length <= nameParts) return null
  return path.slice(0, at + marker.length) + parts.slice(0, nameParts).join('/')
}

function licenceOf(manifest) {
  if (typeof manifest.license === 'string') return manifest.license
  if (manifest.license?.type) return manifest.license.type
  if (Array.isArray(manifest.licenses)) return manifest.licenses.map((l) => l.type ?? l).join(' OR ')
  return 'UNKNOWN'
}

function licenceTexts(dir) {
  return readdirSync(dir)
    .filter((name) => licenceFile.test(name))
    .sort()
    .map((name) => readFileSync(join(dir, name), 'utf8').trimEnd())
}

// The notices of the packages in `dirs`, sorted by name and version, each once.
export function noticesText(dirs) {
  const packages = new Map()
  for (const dir of dirs) {
    const manifest = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'))
    const title = `${manifest.name} ${manifest.version}`
    if (!packages.has(title)) packages.set(title, { dir, manifest })
  }
  const titles = [...packages.keys()].sort()
  const sections = titles.map((title) => {
    const { dir, manifest } = packages.get(title)
    return [`${title} — ${licenceOf(manifest)}`, ...licenceTexts(dir)].join('\n\n')
  })
  const rule = '\n\n' + '-'.repeat(78) + '\n\n'
  return (
    'The page is built from these packages, each under its own licence:\n\n' +
    titles.map((title) => `  ${title}`).join('\n') +
    rule +
    sections.join(rule) +
    '\n'
  )
}

// Two plugins sharing what they saw: `worker` notes the packages of each worker bundle (built while
// the page is), `page` those of the page and writes the file.
export function thirdPartyNotices() {
  const dirs = new Set()
  const note = {
    generateBundle() {
      for (const id of this.getModuleIds()) {
        const dir = packageDirOf(id)
        if (dir) dirs.add(dir)
      }
    },
  }
  return {
    worker: { name: 'third-party-notices-worker', apply: 'build', ...note },
    page: {
      name: 'third-party-notices',
      apply: 'build',
      generateBundle(...args) {
        note.generateBundle.apply(this, args)
        this.emitFile({ type: 'asset', fileName: noticesFileName, source: noticesText(dirs) })
      },
    },
  }
}
