// Drives the debugging page through a connect for the broker suites: fills the Kelmira form (the
// fake API hands out `websocket` and `topic`) and reads back the data window.
export async function connectKelmira(page, api, { websocket, topic }) {
  api.respond({ status: 200, json: { code: 200, message: 'ok', data: { websocket, topic } } })
  await page.locator('.el-radio', { hasText: 'Kelmira边缘计算系统' }).click()
  await fill(page, '目标地址', api.url)
  await fill(page, '用户令牌', 'user-token')
  await fill(page, '设备UUID', 'device-1')
  await pressButton(page, '连接')
}

async function fill(page, label, value) {
  await page.locator('.settings-form .el-form-item').filter({ hasText: label }).locator('input').fill(value)
}

export async function pressButton(page, text) {
  await page.locator('.settings-form button', { hasText: text }).click()
}

export async function waitForButton(page, text, timeout = 10_000) {
  await page.locator('.settings-form button', { hasText: text }).waitFor({ timeout })
}

// Connected means the badge says so: "断开" already shows while the page is still connecting.
export async function waitForConnected(page, timeout = 10_000) {
  await page.locator('.connection-badge', { hasText: '已连接' }).waitFor({ timeout })
}

export const toastTexts = (page) => page.locator('.el-message').allTextContents()

export async function waitForToast(page, text, timeout = 10_000) {
  await page.locator('.el-message', { hasText: text }).first().waitFor({ timeout })
}

// The messages of the log as the user reads them: one string per line on screen, time stamps
// replaced by "T"; the link's events between them (see logEvents) left out.
export async function logLines(page) {
  const text = await page.locator('.log-container').evaluate(messagesText)
  return text === '' ? [] : text.split('\n').map(stampless)
}

// The link's events in the log, in order, time stamps replaced by "T".
export async function logEvents(page) {
  return (await page.locator('.log-container .link-event').allInnerTexts()).map(stampless)
}

// Waits for `count` lines of messages in the log.
export async function waitForLogLines(page, count, timeout = 10_000) {
  await page.waitForFunction(
    (n) => {
      const entries = Array.from(document.querySelector('.log-container').children)
      const lines = entries.filter((entry) => !entry.classList.contains('link-event'))
      return lines.reduce((sum, entry) => sum + entry.innerText.split('\n').length, 0) >= n
    },
    count,
    { timeout },
  )
}

const stampless = (line) => line.replace(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] /, 'T ')

// Runs in the page: the text of the log's message entries, one line feed between entries.
function messagesText(log) {
  return Array.from(log.children)
    .filter((entry) => !entry.classList.contains('link-event'))
    .map((entry) => entry.innerText)
    .join('\n')
}
