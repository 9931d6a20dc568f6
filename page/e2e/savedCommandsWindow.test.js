// Saved commands in the program's own window (WebKitGTK under Xvfb): a command saved and a message
// sent from the send panel go into the device file with the device, and a second start of the
// program offers both again, the destination filled in from the last send.
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { startBroker } from './support/broker.js'
import { pageDriver, startPageWindow, startWindowApi, waitForWindow, windowReports } from './support/rabbitmqWindow.js'

const DESTINATION = '/app/device-1/commands'

// Connects, opens the send panel and waits for the saved commands to be offered; then runs `then`.
const steps = (then) => `async () => {
  await connectKelmira()
  await until(() => find('.connection-badge', '已连接'))
  find('.send-toggle').click()
  await until(() => find('.save-command'))
  await sleep(300) // the device's saved commands have been read
  ${then}
}`

const saveAndSend = steps(`
  type(find('.send-destination input'), ${JSON.stringify(DESTINATION)})
  type(find('.json-editor-area'), '{"ping":1}')
  await sleep(200)
  find('.save-command').click()
  type(await until(() => find('.el-message-box input')), 'ping')
  await sleep(200)
  find('.el-message-box button', '确定').click()
  await until(() => find('.command-menu:not(.is-disabled)'))
  find('.send-button').click()
  await until(() => find('.recent-menu:not(.is-disabled)'))
  report({ stage: 'sent' })
`)

const readBack = steps(`
  await until(() => find('.command-menu:not(.is-disabled)'))
  report({ stage: 'offered', destination: find('.send-destination input').value })
`)

let api, broker, program

afterEach(async () => {
  await program?.stop()
  await broker?.stop()
  await api?.stop()
  program = broker = api = undefined
})

const waitFor = (probe, what, timeoutMs) => waitForWindow({ api, program }, probe, what, timeoutMs)
const reported = (stage) => windowReports(api).find((report) => report.stage === stage)

describe('saved commands in the desktop window', () => {
  it('keeps a saved command and the last send with the device, and offers them after a restart', async () => {
    broker = await startBroker()
    api = await startWindowApi({ websocket: broker.url, topic: '/topic/device-1' })

    program = await startPageWindow({ driverSource: pageDriver({ apiUrl: api.url }, saveAndSend) })
    await waitFor(() => reported('sent'), 'the save and the send', 90_000)
    expect(broker.frames.filter((frame) => frame.command === 'SEND').map((frame) => frame.body)).toEqual(['{"ping":1}'])
    const file = await readFile(join(program.dir, 'config', 'tessivane', 'devices.json'), 'utf8')
    expect(file).not.toContain('user-token') // the secret goes to the keyring or nowhere
    const [device] = JSON.parse(file).devices
    const message = { destination: DESTINATION, headers: [], contentType: 'application/json', body: '{"ping":1}' }
    expect(device).toMatchObject({ uuid: 'device-1', commands: [{ name: 'ping', ...message }], recent: [message] })
    await program.stop()
    await api.stop()

    // A second start on the same device file.
    api = await startWindowApi({ websocket: broker.url, topic: '/topic/device-1' })
    // The fake API's address is part of the device's key: the file is carried over with the new one.
    const carried = file.replaceAll(JSON.stringify(device.address).slice(1, -1), api.url)
    program = await startPageWindow({
      driverSource: pageDriver({ apiUrl: api.url }, readBack),
      prepareHome: async (home) => {
        await mkdir(join(home, 'config', 'tessivane'), { recursive: true, mode: 0o700 })
        await writeFile(join(home, 'config', 'tessivane', 'devices.json'), carried, { mode: 0o600 })
      },
    })
    const offered = await waitFor(() => reported('offered'), 'the saved commands after a restart', 90_000)
    expect(offered.destination).toBe(DESTINATION)
  }, 240_000)
})
