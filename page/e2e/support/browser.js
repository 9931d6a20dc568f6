// Debian's Chromium, headless, driven by playwright-core, with a fresh profile removed on stop.
//   const browser = await launchBrowser()
//   const page = await browser.newPage()          // 1536x960 unless a viewport is given
//   await routeJson(page, 'https://api.example/**', request => ({ status: 200, json: {...} }))
//   await browser.stop()
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { delay } from './processes.js'

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export async function launchBrowser({ viewport = { width: 1536, height: 960 } } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tessivane-chromium-'))
  let context
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
      viewport,
      timeout: 30_000,
    })
  } catch (error) {
    rmSync(profile, { recursive: true, force: true })
    throw error
  }
  return {
    context,
    newPage: async ({ viewport: size } = {}) => {
      const page = await context.newPage()
      if (size) await page.setViewportSize(size)
      return page
    },
    async stop() {
      await Promise.race([context.close(), delay(10_000)])
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

// Answers every request matching `pattern` from `reply(request)` ({ status, json | text }), with
// the CORS header the page's origin needs, and records the requests.
export async function routeJson(page, pattern, reply, { allowOrigin = '*' } = {}) {
  const requests = []
  await page.route(pattern, async (route) => {
    const request = route.request()
    requests.push({ method: request.method(), url: request.url(), headers: await request.allHeaders() })
    const answer = reply(request)
    await route.fulfill({
      status: answer.status ?? 200,
      headers: { 'Access-Control-Allow-Origin': allowOrigin },
      contentType: answer.json !== undefined ? 'application/json' : 'text/plain',
      body: answer.json !== undefined ? JSON.stringify(answer.json) : (answer.text ?? ''),
    })
  })
  return requests
}
