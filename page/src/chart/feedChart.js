// A chart kept in step with a device feed (feed/useDeviceFeed.js): a row for every recorded
// message, the oldest rows dropped as the recording drops its oldest, emptied with it.
import { toast } from '../toast.js'
import { formatPath } from '../workbench/jsonPath.js'
import { forEachLeaf, tryParseJson } from '../workbench/losslessJson.js'
import { looksLikeTime } from './timeField.js'
import { useChart } from './useChart.js'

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

export function useFeedChart(feed, { notify = toast } = {}) {
  const chart = useChart({
    recordedMessages: () => feed.recording.toArray(),
    notifyFull: (max) => notify.info(`最多同时绘制 ${max} 条曲线`),
  })
  let discarded = 0
  const stopListening = feed.listen((event, message) => {
    if (event === 'cleared') {
      discarded = 0
      chart.clear()
    } else if (event === 'message') {
      // The recording made room before it told of the message: drop the same rows first.
      const dropped = feed.recording.discarded - discarded
      discarded = feed.recording.discarded
      if (dropped > 0) chart.discardOldest(dropped)
      chart.ingest(message)
    }
  })
  // The time fields the x axis may take: those of the newest message.
  const offeredTimeFields = () => {
    const { recording } = feed
    return recording.length > 0 ? timeFieldsOf(recording.at(recording.length - 1).body) : []
  }
  return { ...chart, offeredTimeFields, deviceUuid: () => feed.state.deviceUuid, stopListening }
}
