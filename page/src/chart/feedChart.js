// A chart kept in step with a device feed (feed/useDeviceFeed.js): a row for every recorded
// message, the oldest rows dropped as the recording drops its oldest, emptied with it.
import { toast } from '../toast.js'
import { formatPath } from '../workbench/jsonPath.js'
import { forEachLeaf, tryParseJson } from '../workbench/losslessJson.js'
import { looksLikeTime } from './timeField.js'
import { unitAt } from './values.js'
import { useChart } from './useChart.js'

const HISTORY_PAGE = 5000

// The paths of a message's leaves that hold a time ({ key, segments }), in the message's order.
export function timeFieldsOf(body) {
  const fields = []
  const root = tryParseJson(body)
  if (!root) return fields
  forEachLeaf(root, (segments, node) => {
    const value = node.type === 'number' ? Number(node.text) : node.type === 'string' ? node.value : null
    if (looksLikeTime(value)) fields.push({ key: formatPath(segments), segments })
  })
  return fields
}

// A sent message keeps its row, as rows follow the recording, but plots nothing: the chart shows
// what the device says.
const received = (message) => message.direction !== 'out'
const plotted = (message) => (received(message) ? message : { ...message, body: '' })

// With a capture (feed.capture), the chart keeps more than the feed's tail: it does not drop rows
// as the tail does, and it reads older messages back from the capture when a series is added or
// the whole span is asked for (loadHistory), up to the table's capacity.
export function useFeedChart(feed, { notify = toast, historyPage = HISTORY_PAGE } = {}) {
  const chart = useChart({
    recordedMessages: () => feed.recording.toArray().map(plotted),
    notifyFull: (max) => notify.info(`最多同时绘制 ${max} 条曲线`),
  })
  let discarded = 0
  let oldestSeq = null // with a capture: the seq of the oldest row
  let history = 0 // bumped by every clear: a load under way then stops
  const stopListening = feed.listen((event, message) => {
    if (event === 'cleared') {
      discarded = 0
      oldestSeq = null
      history++
      chart.clear()
    } else if (event === 'message') {
      if (feed.capture) {
        oldestSeq ??= message.seq
      } else {
        // The recording made room before it told of the message: drop the same rows first.
        const dropped = feed.recording.discarded - discarded
        discarded = feed.recording.discarded
        if (dropped > 0) chart.discardOldest(dropped)
      }
      chart.ingest(plotted(message))
    }
  })

  let loading = null
  let again = false // asked for while a load was under way that will not finish
  async function readHistory() {
    const run = history
    const { window } = feed.capture
    const { table } = chart.model
    while (table.length < table.capacity) {
      const before = oldestSeq ?? window.total + 1
      const older = await window.before(before, Math.min(historyPage, table.capacity - table.length))
      if (run !== history || older.length === 0) return
      const added = chart.model.prependOlder(older.map(plotted))
      oldestSeq = older[added - 1]?.seq ?? oldestSeq
      if (added < older.length) return
    }
  }
  function loadHistory() {
    if (!feed.capture) return Promise.resolve()
    if (loading) {
      again = true
      return loading
    }
    loading = readHistory()
      .catch((error) => notify.error(`读取会话记录失败：${error?.message ?? error}`))
      .finally(() => {
        loading = null
        if (again) {
          again = false
          return loadHistory()
        }
      })
    return loading
  }

  // A series added fills its column from the tail in memory; rows older than the tail are read
  // again from the capture, with the new series in them.
  function toggle(path) {
    const adding = feed.capture && !chart.isPlotted(path.key) && !chart.model.full
    if (adding) {
      history++ // a load under way would miss the new series
      const { recording } = feed
      chart.discardOldest(Math.max(0, chart.model.table.length - recording.length))
      oldestSeq = recording.length > 0 ? recording.at(0).seq : null
    }
    chart.toggle(path)
    if (adding) loadHistory()
  }

  // The time fields the x axis may take: those of the newest received message.
  const offeredTimeFields = () => {
    const [newest] = feed.recording.newest(1, received)
    return newest ? timeFieldsOf(newest.body) : []
  }
  // The unit of the path ({ key, segments }) that the newest received message gives.
  const unitOf = ({ segments }) => {
    const [newest] = feed.recording.newest(1, received)
    if (!newest) return ''
    try {
      return unitAt(JSON.parse(newest.body), segments)
    } catch {
      return ''
    }
  }
  return { ...chart, toggle, loadHistory, offeredTimeFields, unitOf, deviceUuid: () => feed.state.deviceUuid, stopListening }
}
