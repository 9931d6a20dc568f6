// A chart kept in step with a device feed (feed/useDeviceFeed.js): a row for every recorded
// message, the oldest rows dropped as the recording drops its oldest, emptied with it.
import { toast } from '../toast.js'
import { useChart } from './useChart.js'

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
  return { ...chart, stopListening }
}
