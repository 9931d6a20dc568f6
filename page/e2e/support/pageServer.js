// The real page server harness (tessivane-page-server, path in TESSIVANE_PAGE_SERVER, set by
// CTest): it serves the page packed into the program and prints its page address first.
//   const server = await startPageServer()   // server.pageUrl, server.origin
//   await server.stop()
import { firstLine, startGroup, stopGroup } from './processes.js'

export async function startPageServer({ args = [] } = {}) {
  const executable = process.env.TESSIVANE_PAGE_SERVER
  if (!executable) {
    throw new Error('TESSIVANE_PAGE_SERVER must name the tessivane-page-server executable (CTest sets it)')
  }
  const child = startGroup(executable, args)
  let line
  try {
    line = await firstLine(child, 10_000, 'tessivane-page-server')
  } catch (error) {
    await stopGroup(child)
    throw error
  }
  if (!/^http:\/\/127\.0\.0\.1:\d+\/resources\/web\/$/.test(line)) {
    await stopGroup(child)
    throw new Error(`tessivane-page-server printed an unexpected first line: ${line}`)
  }
  return {
    pageUrl: line,
    origin: new URL(line).origin,
    stop: () => stopGroup(child),
  }
}
