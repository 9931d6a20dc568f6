// Hands a finished export to the browser as a download. In the desktop window the shell answers
// the download with a save dialog and reports back once the file is written (or not); the page
// learns that it runs there from `window.tessivaneSavesDownloads`, which the shell sets.
//   save(blob, name) resolves to { saved: true } | { saved: false, reason } | { cancelled: true }
const SHELL_EVENT = 'tessivane-download'
const REVOKE_AFTER_MS = 60_000

function downloadBlob(blob, name, document) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  document.body.append(link)
  link.click()
  link.remove()
  // The browser reads the object URL after this task; it goes once the download has surely begun.
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS)
}

export function savedByShell(target = window) {
  return target.tessivaneSavesDownloads === true
}

// The shell's report: { name, outcome: 'saved' | 'failed' | 'cancelled', reason }.
function shellReport(name, target) {
  return new Promise((resolve) => {
    const onReport = (event) => {
      if (event.detail?.name !== name) return
      target.removeEventListener(SHELL_EVENT, onReport)
      const { outcome, reason } = event.detail
      if (outcome === 'saved') resolve({ saved: true })
      else if (outcome === 'cancelled') resolve({ cancelled: true })
      else resolve({ saved: false, reason: reason || '未知错误' })
    }
    target.addEventListener(SHELL_EVENT, onReport)
  })
}

export async function save(blob, name, { target = window } = {}) {
  if (!savedByShell(target)) {
    downloadBlob(blob, name, target.document)
    return { saved: true }
  }
  const report = shellReport(name, target)
  downloadBlob(blob, name, target.document)
  return report
}
