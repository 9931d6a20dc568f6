import { describe, expect, it, vi } from 'vitest'
import { CaptureRecorder } from '../../src/captures/captureRecorder.js'
import { LogEntry } from '../../src/log/entry.js'
import { FakeCaptures } from './fakeCaptures.js'

const entry = (n) => new LogEntry(`{"n":${n}}`, 1_765_700_000_000 + n, { headers: { destination: '/topic/a', 'message-id': `m-${n}`, 'x:y': 'a\\cb' } })

function recorderOn(fake = new FakeCaptures()) {
  const notify = { error: vi.fn() }
  const log = { error: vi.fn() }
  const captures = []
  const recorder = new CaptureRecorder(fake.api(), { notify, log, onCapture: (id) => captures.push(id) })
  return { fake, recorder, notify, captures }
}

// Adds the messages numbered `from`…`to` in one task, as one worker batch arrives.
function batch(recorder, from, to) {
  for (let n = from; n <= to; n++) recorder.add(entry(n))
}

describe('capture recorder', () => {
  it('sends one append per batch, in arrival order, and ends the capture after the last', async () => {
    const { fake, recorder, captures } = recorderOn()
    recorder.start({ platform: 'kelmira', deviceUuid: 'u-1', deviceName: 'dev' })
    batch(recorder, 1, 3) // before the program has answered the start
    await fake.settled()
    batch(recorder, 4, 4)
    await Promise.resolve()
    batch(recorder, 5, 6)
    recorder.end()
    await fake.settled()
    expect(fake.requests.map(([kind, request]) => [kind, request.messages?.length])).toEqual([
      ['captures.start', undefined],
      ['captures.append', 3],
      ['captures.append', 1],
      ['captures.append', 2],
      ['captures.end', undefined],
    ])
    const [capture] = captures
    expect(fake.sent('captures.start')[0]).toMatchObject({ platform: 'kelmira', deviceUuid: 'u-1', startedAt: expect.any(Number) })
    const stored = fake.captures.get(capture).messages
    expect(stored.map((m) => [m.seq, m.body])).toEqual([1, 2, 3, 4, 5, 6].map((n) => [n, `{"n":${n}}`]))
    expect(stored[0]).toMatchObject({
      receivedAt: 1_765_700_000_001,
      destination: '/topic/a',
      messageId: 'm-1',
      headers: [['destination', '/topic/a'], ['message-id', 'm-1'], ['x:y', 'a\\cb']],
    })
    expect(recorder.saved).toBe(6)
    recorder.add(entry(7)) // after the end: not the capture's any more
    await fake.settled()
    expect(fake.sent('captures.append')).toHaveLength(3)
  })

  it('never waits for an answer before sending the next batch', async () => {
    const fake = new FakeCaptures()
    const answers = []
    const ask = fake.ask
    fake.ask = (kind, request) => (kind === 'captures.append' ? new Promise((resolve) => answers.push(() => resolve(ask(kind, request)))) : ask(kind, request))
    const { recorder } = recorderOn(fake)
    recorder.start({})
    for (let n = 1; n <= 3; n++) {
      batch(recorder, n, n)
      await fake.settled()
    }
    expect(answers).toHaveLength(3)
    expect(recorder.saved).toBe(0)
    answers.forEach((answer) => answer())
    await fake.settled()
    expect(recorder.saved).toBe(3)
  })

  it('a full disk: one toast, the counter shows why until the program has caught up', async () => {
    const { fake, recorder, notify } = recorderOn()
    recorder.start({})
    batch(recorder, 1, 2)
    await fake.settled()
    fake.failure = 'No space left on device'
    for (let n = 3; n <= 5; n++) {
      batch(recorder, n, n)
      await fake.settled()
    }
    expect(recorder.failure).toBe('No space left on device')
    expect(recorder.saved).toBe(2)
    expect(notify.error.mock.calls).toEqual([['会话保存失败：No space left on device']])
    fake.recover()
    batch(recorder, 6, 6)
    await fake.settled()
    expect(recorder.failure).toBe(null)
    expect(recorder.saved).toBe(6)
    // A second spell of failure is told again.
    fake.failure = 'Read-only file system'
    batch(recorder, 7, 7)
    await fake.settled()
    expect(notify.error).toHaveBeenLastCalledWith('会话保存失败：Read-only file system')
    expect(notify.error).toHaveBeenCalledTimes(2)
  })

  it('a capture the program cannot start: one toast, no appends, the live view unaffected', async () => {
    const fake = new FakeCaptures()
    fake.handlers['captures.start'] = () => {
      throw new Error('Permission denied')
    }
    const { recorder, notify } = recorderOn(fake)
    recorder.start({})
    batch(recorder, 1, 3)
    await fake.settled()
    batch(recorder, 4, 4)
    await fake.settled()
    expect(recorder.failure).toBe('Permission denied')
    expect(notify.error.mock.calls).toEqual([['会话保存失败：Permission denied']])
    expect(fake.sent('captures.append')).toEqual([])
  })

  it('a new start ends the capture before it; answers for the old one do not count for the new', async () => {
    const { fake, recorder, captures } = recorderOn()
    recorder.start({})
    batch(recorder, 1, 4)
    recorder.start({})
    batch(recorder, 5, 5)
    await fake.settled()
    const [first, second] = fake.captures.keys()
    expect(captures).toEqual([second]) // only the current capture is read from
    expect(fake.captures.get(first).messages).toHaveLength(4)
    expect(fake.captures.get(first).row.recording).toBe(false)
    expect(fake.captures.get(second).messages.map((m) => m.body)).toEqual(['{"n":5}'])
    expect(recorder.saved).toBe(1)
  })
})
