// Runs an export of a capture to a file, for the data window and the captures list alike, and says
// how it went in a toast.
import { toast } from '../toast.js'
import { save as saveDownload } from '../desktop/download.js'
import { exportFileName } from '../workbench/exporter.js'
import { CAPTURE_EXPORT_FORMATS, exportPages } from './captureExport.js'

// window: the CaptureWindow to read from; filter: as parseFilter gives it, or null; from/to: ms or
// undefined. Resolves once the file is saved, cancelled or has failed.
export async function exportCapture(window, { format, from, to, filter = null }, { deviceUuid, save = saveDownload, notify = toast }) {
  try {
    const { parts, count } = await exportPages(() => window.pages({ from, to, filter }), format)
    const { extension, type } = CAPTURE_EXPORT_FORMATS[format]
    const outcome = await save(new Blob(parts, { type }), exportFileName(deviceUuid, new Date(), extension))
    if (outcome.saved) notify.success(`已导出 ${count} 条消息`)
    else if (!outcome.cancelled) notify.error(`导出失败：${outcome.reason}`)
  } catch (error) {
    notify.error(`导出失败：${error?.message ?? error}`)
  }
}
