// Hands a file the page made (an export, a chart image) to the user. In the desktop window the
// program saves it through its save dialog and replies once the file is written (or not); in a
// plain browser it is an ordinary download.
//   save(blob, name) resolves to { saved: true } | { saved: false, reason } | { cancelled: true }
import { findDesktop } from './desktop.js'

// The browser reads the object URL after the click's task; it goes once the download surely began.
const REVOKE_AFTER_MS = 60_000

function downloadInBrowser(url, name, document) {
  const link = document.createElement('a')
  link.href = url
  link.download = name
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS)
  return { saved: true }
}

async function saveThroughDesktop(desktop, url, name) {
  try {
    const { outcome, reason } = await desktop.saveDownload(url, name)
    if (outcome === 'saved') return { saved: true }
    if (outcome === 'cancelled') return { cancelled: true }
    return { saved: false, reason: reason || '未知错误' }
  } catch (error) {
    return { saved: false, reason: error?.message || '未知错误' }
  } finally {
    URL.revokeObjectURL(url)
  }
}

export function save(blob, name, { win = window } = {}) {
  const url = URL.createObjectURL(blob)
  const desktop = findDesktop(win)
  if (!desktop) return Promise.resolve(downloadInBrowser(url, name, win.document))
  return saveThroughDesktop(desktop, url, name)
}
