// The process groups the end-to-end tests start: stopping one waits for all of it, not only for
// its leader, so that a test can remove the files its processes wrote.
import { describe, expect, it } from 'vitest'
import { groupRunning, startGroup, stopGroup } from './support/processes.js'

describe('stopping a process group', () => {
  it.each([
    ['waits for a process that outlives the leader', 5000, 'sleep 0.5'],
    ['kills a process that ignores SIGTERM once the grace time is over', 300, 'sleep 30'],
  ])('%s', async (_, graceMs, lingering) => {
    // The leader ends at SIGTERM; what it started in the background ignores the signal.
    const child = startGroup('sh', ['-c', `(trap '' TERM; ${lingering}) & echo started; wait`])
    await new Promise((resolve) => child.stdout.once('data', resolve))
    expect(groupRunning(child.pid)).toBe(true)
    await stopGroup(child, graceMs)
    expect(groupRunning(child.pid)).toBe(false)
  })
})
