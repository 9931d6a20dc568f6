// RabbitMQ from Debian with its web-STOMP plugin, run by the test itself: an unprivileged
// foreground node in a temporary directory, every listener (AMQP, STOMP, web-STOMP, the Erlang
// distribution port and its own epmd) on 127.0.0.1 and on free ports.
//   const rabbit = await startRabbitMQ()   // rabbit.webStompUrl
//   await rabbit.publish('/topic/x', ['{"n":1}'])
//   await rabbit.stop()
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import WebSocket from 'ws'
import { delay, startGroup, stopGroup } from './processes.js'

const serverScript = '/usr/lib/rabbitmq/bin/rabbitmq-server'

async function freePort() {
  const server = createServer()
  await new Promise((resolve, reject) => server.listen(0, '127.0.0.1', resolve).once('error', reject))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}

// One STOMP session over web-STOMP from node: resolves once the broker's CONNECTED arrives.
export async function openStompSession(url, timeoutMs = 5000) {
  const socket = new WebSocket(url, ['v12.stomp'])
  let buffered = ''
  const frames = []
  const waiters = []
  socket.on('message', (data) => {
    buffered += data.toString('utf8')
    let end
    while ((end = buffered.indexOf('\0')) >= 0) {
      frames.push(buffered.slice(0, end).replace(/^\n+/, ''))
      buffered = buffered.slice(end + 1)
    }
    waiters.splice(0).forEach((wake) => wake())
  })
  const closed = new Promise((resolve) => socket.once('close', resolve))
  socket.once('error', () => {})
  const nextFrame = async (ms = timeoutMs) => {
    const deadline = Date.now() + ms
    while (frames.length === 0) {
      if (socket.readyState > WebSocket.OPEN) throw new Error('web-STOMP closed the socket')
      const left = deadline - Date.now()
      if (left <= 0) throw new Error(`no STOMP frame from RabbitMQ within ${ms} ms`)
      await Promise.race([new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, left) }), closed])
    }
    return frames.shift()
  }
  try {
    await Promise.race([
      new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject) }),
      delay(timeoutMs).then(() => { throw new Error('web-STOMP did not open') }),
    ])
    socket.send('CONNECT\naccept-version:1.2\nhost:/\nlogin:guest\npasscode:guest\n\n\0')
    const reply = await nextFrame()
    if (!reply.startsWith('CONNECTED')) throw new Error(`RabbitMQ refused the session: ${reply}`)
  } catch (error) {
    socket.terminate()
    throw error
  }
  return {
    send: (frame) => socket.send(frame),
    nextFrame,
    close: async () => {
      socket.terminate()
      await closed
    },
  }
}

// Publishes the bodies in order; resolves once the broker has confirmed the last one.
export async function publish(url, destination, bodies) {
  const session = await openStompSession(url)
  try {
    const escaped = destination.replace(/\\/g, '\\\\').replace(/:/g, '\\c')
    bodies.forEach((body, index) => {
      const receipt = index === bodies.length - 1 ? 'receipt:published\n' : ''
      const length = Buffer.byteLength(body)
      session.send(`SEND\ndestination:${escaped}\ncontent-type:application/json\ncontent-length:${length}\n${receipt}\n${body}\0`)
    })
    const reply = await session.nextFrame(10_000)
    if (!reply.startsWith('RECEIPT')) throw new Error(`RabbitMQ did not confirm the messages: ${reply}`)
  } finally {
    await session.close()
  }
}

// The epmd daemon that this node started: the one listening on our own epmd port.
async function findEpmd(port) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const command = (await readFile(`/proc/${entry}/cmdline`, 'utf8')).split('\0')
      if (!/(^|\/)epmd$/.test(command[0])) continue
      const environment = (await readFile(`/proc/${entry}/environ`, 'utf8')).split('\0')
      if (environment.includes(`ERL_EPMD_PORT=${port}`)) return Number(entry)
    } catch {
      // gone, or not ours to read
    }
  }
  return null
}

async function stopEpmd(port) {
  const pid = await findEpmd(port)
  if (pid === null) return
  try {
    process.kill(pid, 'SIGTERM')
  } catch {
    return
  }
  for (let i = 0; i < 50 && (await findEpmd(port)) === pid; i++) await delay(100)
}

export async function startRabbitMQ({ readyTimeoutMs = 90_000 } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'tessivane-rabbitmq-'))
  const [amqp, stomp, webStomp, dist, epmd] = [await freePort(), await freePort(), await freePort(), await freePort(), await freePort()]
  const config = join(dir, 'rabbitmq.conf')
  await writeFile(config, [
    `listeners.tcp.default = 127.0.0.1:${amqp}`,
    `stomp.listeners.tcp.1 = 127.0.0.1:${stomp}`,
    'web_stomp.tcp.ip = 127.0.0.1',
    `web_stomp.tcp.port = ${webStomp}`,
    '',
  ].join('\n'))
  await writeFile(join(dir, 'enabled_plugins'), '[rabbitmq_web_stomp].\n')
  await writeFile(join(dir, 'rabbitmq-env.conf'), '')
  const env = {
    PATH: process.env.PATH,
    HOME: dir,
    LANG: 'C.UTF-8',
    RABBITMQ_NODENAME: `tessivane-${process.pid}@localhost`,
    RABBITMQ_MNESIA_BASE: join(dir, 'mnesia'),
    RABBITMQ_LOG_BASE: join(dir, 'log'),
    RABBITMQ_CONFIG_FILE: config,
    RABBITMQ_ENABLED_PLUGINS_FILE: join(dir, 'enabled_plugins'),
    RABBITMQ_CONF_ENV_FILE: join(dir, 'rabbitmq-env.conf'),
    RABBITMQ_NODE_IP_ADDRESS: '127.0.0.1',
    RABBITMQ_NODE_PORT: String(amqp),
    RABBITMQ_DIST_PORT: String(dist),
    ERL_EPMD_ADDRESS: '127.0.0.1',
    ERL_EPMD_PORT: String(epmd),
    RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS: '-kernel inet_dist_use_interface {127,0,0,1}',
  }
  const child = startGroup(serverScript, [], { env, cwd: dir })
  let output = ''
  child.stdout.setEncoding('utf8').on('data', (chunk) => { output = (output + chunk).slice(-20_000) })
  child.stderr.setEncoding('utf8').on('data', (chunk) => { output = (output + chunk).slice(-20_000) })
  const webStompUrl = `ws://127.0.0.1:${webStomp}/ws`

  async function stop() {
    await stopGroup(child, 15_000)
    await stopEpmd(epmd)
    await rm(dir, { recursive: true, force: true })
  }

  try {
    await waitReady(webStompUrl, child, readyTimeoutMs)
  } catch (error) {
    await stop()
    throw new Error(`${error.message}\n--- RabbitMQ output ---\n${output}`)
  }
  return {
    webStompUrl,
    publish: (destination, bodies) => publish(webStompUrl, destination, bodies),
    stop,
  }
}

// Polls with a full STOMP session until the broker accepts one.
async function waitReady(url, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs
  let exited = false
  child.exited.then(() => { exited = true })
  let lastError
  while (Date.now() < deadline) {
    if (exited) throw new Error('RabbitMQ ended before it was ready')
    try {
      const session = await openStompSession(url, 2000)
      await session.close()
      return
    } catch (error) {
      lastError = error
      await delay(500)
    }
  }
  throw new Error(`RabbitMQ was not ready within ${timeoutMs} ms: ${lastError?.message}`)
}
