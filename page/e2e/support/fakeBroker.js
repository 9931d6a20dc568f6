// A minimal STOMP-over-WebSocket broker on 127.0.0.1 for tests that need the page connected:
// it accepts any CONNECT (version 1.2, no heart-beats), records the frames it receives and
// answers a DISCONNECT's receipt. It delivers no messages unless the test calls send().
//   const broker = await startFakeBroker()   // broker.url: ws://127.0.0.1:PORT/ws
//   broker.frames                             // [{ command, headers, body }]
//   broker.send(destination, body)            // a MESSAGE to every subscription
//   await broker.stop()
import { WebSocketServer } from 'ws'

function parseFrame(text) {
  const [head, ...rest] = text.split('\n\n')
  const [command, ...lines] = head.replace(/^\n+/, '').split('\n')
  const headers = Object.fromEntries(lines.map((line) => [line.slice(0, line.indexOf(':')), line.slice(line.indexOf(':') + 1)]))
  return { command, headers, body: rest.join('\n\n') }
}

const frame = (command, headers, body = '') =>
  `${command}\n${Object.entries(headers).map(([name, value]) => `${name}:${value}\n`).join('')}\n${body}\0`

export async function startFakeBroker() {
  const frames = []
  const subscriptions = []
  const server = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    handleProtocols: (offered) => (offered.has('v12.stomp') ? 'v12.stomp' : false),
  })
  await new Promise((resolve, reject) => {
    server.once('listening', resolve)
    server.once('error', reject)
  })

  server.on('connection', (socket) => {
    socket.on('message', (data) => {
      for (const text of data.toString().split('\0')) {
        if (text.trim() === '') continue
        const received = parseFrame(text)
        frames.push(received)
        if (received.command === 'CONNECT') socket.send(frame('CONNECTED', { version: '1.2', 'heart-beat': '0,0' }))
        if (received.command === 'SUBSCRIBE') subscriptions.push({ socket, ...received.headers })
        if (received.command === 'DISCONNECT' && received.headers.receipt) {
          socket.send(frame('RECEIPT', { 'receipt-id': received.headers.receipt }))
        }
      }
    })
  })

  return {
    url: `ws://127.0.0.1:${server.address().port}/ws`,
    frames,
    send(destination, body) {
      subscriptions
        .filter((s) => s.destination === destination && s.socket.readyState === s.socket.OPEN)
        .forEach((s, index) =>
          s.socket.send(frame('MESSAGE', { subscription: s.id, destination, 'message-id': String(index) }, body)),
        )
    },
    stop: () =>
      new Promise((resolve) => {
        for (const client of server.clients) client.terminate()
        server.close(() => resolve())
      }),
  }
}
