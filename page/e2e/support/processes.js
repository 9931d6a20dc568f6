// Child processes for end-to-end tests: each runs in its own process group, so that stopping it
// also ends whatever it started; any group still alive when the test process exits is killed.
import { spawn } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'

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

// Whether a process of the group `pgid` still runs. A zombie has ended: only its parent, or the
// system's init, has yet to collect it, which can take a while.
export function groupRunning(pgid) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    let stat
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    // "pid (command) state ppid pgrp …"; the command may hold spaces and parentheses.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (Number(pgrp) === pgid && state !== 'Z') return true
  }
  return false
}

// Resolves to whether the whole group ended within `ms`.
async function groupEnds(child, ms) {
  const deadline = Date.now() + ms
  while (groupRunning(child.pid) && Date.now() < deadline) await delay(20)
  return !groupRunning(child.pid)
}

export function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
  running.add(child)
  child.exited = new Promise((resolve) => child.once('exit', resolve))
  return child
}

// SIGTERM to the whole group, then SIGKILL if any of it is left after graceMs. Resolves once the
// whole group is gone (what the leader started may outlive it for a moment, still writing files),
// or after a second graceMs at most.
export async function stopGroup(child, graceMs = 5000) {
  if (!running.delete(child)) return
  killGroup(child, 'SIGTERM')
  if (await groupEnds(child, graceMs)) return
  killGroup(child, 'SIGKILL')
  await groupEnds(child, graceMs)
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
