// The data window's "导出": the feed's recording, or with a capture all of the capture (in a time
// range if one is chosen), through the filter in force, as a file.
//   exporter.exporting   ref: an export is under way (the button waits for it)
//   exporter.exportAs(format, { from, to })   format: 'jsonl' | 'csv', or 'mcap' from a capture
import { ref } from 'vue'
import { toast } from '../toast.js'
import { saveExport } from '../workbench/saveExport.js'

// feed: the device feed shown (feed/useDeviceFeed.js, or a replay); filter: workbench/useLogFilter.js.
export function useExport(feed, filter, { notify = toast } = {}) {
  const exporting = ref(false)

  async function exportAs(format, range = {}) {
    if (exporting.value) return
    exporting.value = true
    // What was recorded, and the filter in force, when 导出 was pressed.
    const file = feed.capture ? captureFile(feed, format, range, filter.current) : recordingFile(feed, format, filter.match)
    await saveExport(file, { notify })
    exporting.value = false
  }

  return { exporting, exportAs }
}

function recordingFile(feed, format, accept) {
  const entries = feed.recording.toArray()
  return async () => {
    const { EXPORT_FORMATS, exportEntries, exportFileName } = await import('../workbench/exporter.js')
    const { extension, type } = EXPORT_FORMATS[format]
    const { parts, count } = await exportEntries(entries, format, { accept: accept ?? undefined })
    return {
      blob: new Blob(parts, { type }),
      name: exportFileName(feed.state.deviceUuid, new Date(), extension),
      savedText: `已导出 ${count} 条消息`,
    }
  }
}

function captureFile(feed, format, { from, to }, filter) {
  return async () => {
    const { captureFile: make } = await import('../captures/exportCapture.js')
    return make(feed.capture.window, { format, from, to, filter }, { deviceUuid: feed.state.deviceUuid })
  }
}
