// Saving an export as a file, with the toasts every export shows: the data window's "导出" (of the
// recording or of a capture), the captures list's and the chart's "导出 PNG".
import { toast } from '../toast.js'
import { save as saveDownload, saveInPieces as savePieces } from '../desktop/download.js'

// Makes the file with make() and saves it, saying how that went: `savedText` once it is saved,
// nothing when the user cancelled the save dialog, why it failed otherwise (the file could not be
// made, or not be saved). make() resolves to { name, blob, savedText } for a file made whole, or
// to { name, type, write } for one written a piece at a time: write(put) puts each piece and
// resolves to the savedText.
export async function saveExport(make, { save = saveDownload, saveInPieces = savePieces, notify = toast } = {}) {
  try {
    const file = await make()
    let { savedText } = file
    const outcome = file.write
      ? await saveInPieces(file.name, async (put) => { savedText = await file.write(put) }, { type: file.type })
      : await save(file.blob, file.name)
    if (outcome.saved) notify.success(savedText)
    else if (!outcome.cancelled) notify.error(`导出失败：${outcome.reason}`)
  } catch (error) {
    notify.error(`导出失败：${error?.message ?? error}`)
  }
}
