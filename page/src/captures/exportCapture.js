// Runs an export of a capture to a file, for the data window and the captures list alike, and says
// how it went in a toast.
import { exportFileName } from '../workbench/exporter.js'
import { saveExport } from '../workbench/saveExport.js'
import { CAPTURE_EXPORT_FORMATS, exportPages } from './captureExport.js'

// The file of a capture's export: { blob, name, savedText } as saveExport takes it.
// window: the CaptureWindow to read from; filter: as parseFilter gives it, or null; from/to: ms or
// undefined.
export async function captureFile(window, { format, from, to, filter = null }, { deviceUuid }) {
  const { parts, count } = await exportPages(() => window.pages({ from, to, filter }), format)
  const { extension, type } = CAPTURE_EXPORT_FORMATS[format]
  return {
    blob: new Blob(parts, { type }),
    name: exportFileName(deviceUuid, new Date(), extension),
    savedText: `已导出 ${count} 条消息`,
  }
}

// Resolves once the file is saved, cancelled or has failed.
export function exportCapture(window, options, { deviceUuid, save, notify }) {
  return saveExport(() => captureFile(window, options, { deviceUuid }), { save, notify })
}
