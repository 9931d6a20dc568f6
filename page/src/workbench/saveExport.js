// Saving an export as a file, with the toasts every export shows: the data window's "导出" (of the
// recording or of a capture), the captures list's and the chart's "导出 PNG".
import { toast } from '../toast.js'
import { save as saveDownload } from '../desktop/download.js'

// Makes the file with make(), resolving to { blob, name, savedText }, saves it and says how that
// went: `savedText` once it is saved, nothing when the user cancelled the save dialog, why it
// failed otherwise (the file could not be made, or not be saved).
export async function saveExport(make, { save = saveDownload, notify = toast } = {}) {
  try {
    const { blob, name, savedText } = await make()
    const outcome = await save(blob, name)
    if (outcome.saved) notify.success(savedText)
    else if (!outcome.cancelled) notify.error(`导出失败：${outcome.reason}`)
  } catch (error) {
    notify.error(`导出失败：${error?.message ?? error}`)
  }
}
