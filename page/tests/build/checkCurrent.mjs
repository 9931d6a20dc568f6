// Rebuilds the page into a temporary directory and compares it byte for byte with the committed
// build in resources/web: a difference means someone changed the page source without rebuilding.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'

const pageDir = fileURLToPath(new URL('../..', import.meta.url))
const committed = join(pageDir, '..', 'resources', 'web')

function listFiles(root, dir = root) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    return entry.isDirectory() ? listFiles(root, path) : [relative(root, path)]
  })
}

function differences(expectedRoot, actualRoot) {
  const expected = new Set(listFiles(expectedRoot))
  const actual = new Set(listFiles(actualRoot))
  const found = []
  for (const file of expected) {
    if (!actual.has(file)) found.push(`only in the fresh build: ${file}`)
    else if (!readFileSync(join(expectedRoot, file)).equals(readFileSync(join(actualRoot, file)))) {
      found.push(`differs: ${file}`)
    }
  }
  for (const file of actual) if (!expected.has(file)) found.push(`only in resources/web: ${file}`)
  return found.sort()
}

const fresh = mkdtempSync(join(tmpdir(), 'tessivane-page-build-'))
try {
  // The committed build uses the default Orvessa address.
  const env = { ...process.env }
  delete env.VITE_ORVESSA_ADDRESS
  const build = spawnSync('npx', ['vite', 'build', '--outDir', fresh, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: pageDir,
    env,
    stdio: 'inherit',
    timeout: 240_000,
    killSignal: 'SIGKILL',
  })
  if (build.status !== 0) {
    console.error(`page build failed (${build.error?.message ?? `status ${build.status}`})`)
    process.exit(1)
  }
  const found = differences(fresh, committed)
  if (found.length > 0) {
    console.error('resources/web is stale: run `npm run build` in page/ and commit resources/web.')
    for (const line of found) console.error(`  ${line}`)
    process.exit(1)
  }
  console.log('resources/web matches a fresh build of the page')
} finally {
  rmSync(fresh, { recursive: true, force: true })
}
