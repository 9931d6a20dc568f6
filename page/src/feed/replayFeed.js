// A capture opened for replay, in the shape of a device feed (feed/useDeviceFeed.js), so that the
// data window shows it as it shows a live connection: read only, with the capture's totals in the
// counter line and everything older than what was played read back from the file.
//
// Unlike a live feed's, its recording is not the window's tail: reads always cover the whole file.
//
//   feed.state.replay   reactive: { title, speed, playing, position (seq of the next message), total }
//   feed.play() / feed.pause() / feed.seek(position) / feed.setSpeed(label)
import dayjs from 'dayjs'
import { markRaw, reactive } from 'vue'
import { CaptureWindow, TAIL_MESSAGES } from '../captures/captureWindow.js'
import { REPLAY_SPEEDS, ReplayPlayer } from '../captures/replayPlayer.js'
import { createLinkState } from './linkState.js'
import { Counters } from '../workbench/counters.js'
import { Recording } from '../workbench/recording.js'

// row: the capture as the list gives it ({ capture, name, deviceUuid, startedAt, count, size }).
export function replayTitle(row) {
  return `回放：${row.name} ${dayjs(row.startedAt).format('YYYY-MM-DD HH:mm:ss')}`
}

export function openReplay(captures, row) {
  // Reads over the whole capture (filter, export): a window with nothing in memory.
  const window = markRaw(new CaptureWindow(captures, { capture: row.capture, total: row.count }))
  // What has been played since the last start, for the log and the charts as a live tail is.
  const recording = markRaw(new Recording({ maxMessages: TAIL_MESSAGES, maxBodyBytes: Infinity }))
  const counters = markRaw(new Counters())
  counters.received = row.count
  counters.bytes = row.size
  const state = reactive({
    link: createLinkState(),
    testing: false,
    isConnected: false,
    deviceUuid: row.deviceUuid ?? '',
    replay: { title: replayTitle(row), speed: REPLAY_SPEEDS[0].label, playing: false, position: 1, total: row.count },
  })
  const listeners = new Set()
  const tell = (...event) => listeners.forEach((listener) => listener(...event))

  const player = new ReplayPlayer(window, {
    deliver(entries) {
      for (const entry of entries) {
        recording.append(entry)
        tell('message', entry)
      }
      state.replay.position = player.position
    },
    onStop: () => (state.replay.playing = false),
  })

  // Playing starts the log and the charts anew from the position.
  function play() {
    const { factor } = REPLAY_SPEEDS.find(({ label }) => label === state.replay.speed)
    if (state.replay.position > row.count) state.replay.position = 1
    recording.clear()
    tell('cleared')
    state.replay.playing = true
    void player.play(factor, state.replay.position)
  }

  function pause() {
    player.stop()
  }

  function seek(position) {
    const playing = state.replay.playing
    player.stop()
    player.position = state.replay.position = position
    if (playing) play()
  }

  function setSpeed(label) {
    state.replay.speed = label
    if (state.replay.playing) seek(state.replay.position)
  }

  return {
    state,
    recording,
    counters,
    capture: { window, recorder: null },
    listen(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    play,
    pause,
    seek,
    setSpeed,
    close: pause,
    // A replay is read only: there is nothing to connect to or clear.
    connect() {},
    disconnect() {},
    clear() {},
  }
}
