// A fake platform API on 127.0.0.1: records every request and answers with what the test sets.
// It allows the page's origin (CORS), as a real platform API must for the page to read replies.
//   const api = await startFakeApi({ allowOrigin: server.origin })
//   api.respond({ status: 200, json: { code: 200, data: {...} } })   // or respond(request => ...)
//   api.requests   // [{ method, url, headers }]
//   await api.stop()
import { createServer } from 'node:http'

export async function startFakeApi({ allowOrigin }) {
  const requests = []
  let responder = () => ({ status: 404, json: { code: 404, message: 'no reply set' } })

  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url, headers: request.headers })
    const reply = request.method === 'OPTIONS' ? { status: 204, text: '' } : responder(request)
    const body = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.text ?? '')
    response.writeHead(reply.status ?? 200, {
      'Access-Control-Allow-Origin': allowOrigin,
      'Content-Type': reply.json !== undefined ? 'application/json' : 'text/plain; charset=utf-8',
      Connection: 'close',
    })
    response.end(body)
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolve)
  })

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    respond(reply) {
      responder = typeof reply === 'function' ? reply : () => reply
    },
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
