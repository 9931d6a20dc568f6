// The page under the content policy its server sends, in Chromium: a whole session (connect through
// the worker, messages, the inspector, a plotted chart) runs without one policy violation, and what
// the policy forbids (inline scripts, frames, objects, a base element) is refused.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { messageFrame, startBroker } from './support/broker.js'
import { connectKelmira, waitForConnected, waitForLogLines } from './support/brokerPage.js'
import { startChromiumRig } from './support/chromiumRig.js'

let rig, page, broker, violations, response

beforeAll(async () => {
  rig = await startChromiumRig()
})

afterAll(() => rig?.stop())

afterEach(async () => {
  await page?.close()
  await broker?.stop()
  page = broker = undefined
})

// Opens the page with every violation report collected: the DOM event and Chromium's console line.
async function openPage() {
  page = await rig.browser.newPage()
  violations = []
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text())
  })
  await page.exposeFunction('reportViolation', (text) => violations.push(text))
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) =>
      window.reportViolation(`${event.effectiveDirective} ${event.blockedURI}`))
  })
  response = await page.goto(rig.server.pageUrl)
  await page.getByText('数据窗口').waitFor()
}

describe('the content security policy', () => {
  it('lets a whole session run without a violation', async () => {
    await openPage()
    expect(response.headers()['content-security-policy']).toContain("default-src 'none'")
    broker = await startBroker()
    await connectKelmira(page, rig.api, { websocket: broker.url, topic: '/topic/policy' })
    const peer = await broker.nextPeer()
    await waitForConnected(page)
    peer.send(messageFrame('{"temp":21.5,"ok":true}'))
    await waitForLogLines(page, 1)
    await page.locator('.log-entry').last().click()
    await page.locator('.message-inspector .json-line[data-path="temp"] .plot-toggle').click()
    await page.locator('.chart-legend-row').waitFor()
    expect(page.workers()).toHaveLength(1)
    expect(violations).toEqual([])
  })

  it('refuses inline scripts, frames, objects and a base element', async () => {
    await openPage()
    const outcome = await page.evaluate(async () => {
      const script = document.createElement('script')
      script.textContent = 'window.inlineRan = true'
      document.body.append(script)
      const frame = document.createElement('iframe')
      frame.src = 'data:text/html,<p>framed</p>'
      document.body.append(frame)
      const object = document.createElement('object')
      object.data = 'data:text/html,<p>object</p>'
      document.body.append(object)
      const base = document.createElement('base')
      base.href = 'https://elsewhere.example/'
      document.head.append(base)
      await new Promise((resolve) => setTimeout(resolve, 500))
      return { inlineRan: window.inlineRan === true, baseURI: document.baseURI }
    })
    expect(outcome).toEqual({ inlineRan: false, baseURI: rig.server.pageUrl })
    for (const directive of ['script-src-elem', 'frame-src', 'object-src', 'base-uri']) {
      expect(violations.join('\n')).toContain(directive)
    }
  })
})
