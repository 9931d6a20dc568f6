// Child processes for end-to-end tests: each runs in its own process group, so that stopping it
// also ends whatever it started; any group still alive when the test process exits is killed.
import { spawn } from 'node:child_process'

const running = new Set()
process.on('exit', () => {
  for (const child of running) killGroup(child, 'SIGKILL')
})

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal)
  } catch {
    // already gone
  }
}

export function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
  running.add(child)
  child.exited = new Promise((resolve) => child.once('exit', resolve))
  child.exited.then(() => running.delete(child))
  return child
}

// SIGTERM to the whole group, then SIGKILL if it has not ended within graceMs.
export async function stopGroup(child, graceMs = 5000) {
  if (!running.has(child)) return
  killGroup(child, 'SIGTERM')
  const ended = await Promise.race([child.exited.then(() => true), delay(graceMs).then(() => false)])
  if (!ended) {
    killGroup(child, 'SIGKILL')
    await child.exited
  }
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Resolves with the first line the child writes to standard output; rejects on exit or timeout.
export function firstLine(child, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let buffered = ''
    let stderr = ''
    const timer = setTimeout(() => finish(new Error(`${what} printed no line within ${timeoutMs} ms`)), timeoutMs)
    const onData = (chunk) => {
      buffered += chunk
      const end = buffered.indexOf('\n')
      if (end >= 0) finish(null, buffered.slice(0, end).trim())
    }
    const onErr = (chunk) => (stderr += chunk)
    const onExit = (code, signal) => finish(new Error(`${what} ended (${signal ?? code}) before printing: ${stderr}`))
    function finish(error, line) {
      clearTimeout(timer)
      child.stdout.off('data', onData)
      child.stderr.off('data', onErr)
      child.off('exit', onExit)
      // Keep draining its output so that it never blocks on a full pipe.
      child.stdout.resume()
      child.stderr.resume()
      if (error) reject(error)
      else resolve(line)
    }
    child.stdout.setEncoding('utf8')
    child.stderr.setEncoding('utf8')
    child.stdout.on('data', onData)
    child.stderr.on('data', onErr)
    child.once('exit', onExit)
  })
}
