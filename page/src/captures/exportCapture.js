// Runs an export of a capture to a file, for the data window and the captures list alike, and says
// how it went in a toast.
import { exportFileName } from '../workbench/exporter.js'
import { saveExport } from '../workbench/saveExport.js'
import { CAPTURE_EXPORT_FORMATS, exportPages } from './captureExport.js'

// The file of a capture's export, as saveExport takes it: written a page of messages at a time.
// window: the CaptureWindow to read from; filter: as parseFilter gives it, or null; from/to: ms or
// undefined.
export function captureFile(window, { format, from, to, filter = null }, { deviceUuid }) {
  const { extension, type } = CAPTURE_EXPORT_FORMATS[format]
  return {
    name: exportFileName(deviceUuid, new Date(), extension),
    type,
    async write(put) {
      const { count } = await exportPages(() => window.pages({ from, to, filter }), format, put)
      return `已导出 ${count} 条消息`
    },
  }
}

// Resolves once the file is saved, cancelled or has failed.
export function exportCapture(window, options, { deviceUuid, saveInPieces, notify }) {
  return saveExport(async () => captureFile(window, options, { deviceUuid }), { saveInPieces, notify })
}
