// Plays a capture back in time: its messages handed on at the pace they arrived, ten times that,
// or as fast as the page takes them, from any position. Messages due within one frame go together.
import { nextTask } from '../workbench/slices.js'

export const REPLAY_SPEEDS = [
  { label: '1×', factor: 1 },
  { label: '10×', factor: 10 },
  { label: '最快', factor: Infinity },
]

const FRAME_MS = 16

const realClock = {
  now: () => performance.now(),
  wait: (ms) => (ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : nextTask()),
}

export class ReplayPlayer {
  // window: the CaptureWindow over the capture; deliver(entries): the next messages, in order;
  // onStop(): playing ended, at the end of the capture or by `stop`.
  constructor(window, { deliver, onStop = () => {}, clock = realClock }) {
    this.window = window
    this.deliver = deliver
    this.onStop = onStop
    this.clock = clock
    this.position = 1 // the seq of the next message to play
    this.run = 0 // bumped by every play and stop: an older run sees it and ends
    this.playing = false
  }

  // Plays from `position` (a seq) at `factor` times the capture's pace (Infinity: at once).
  async play(factor, position = this.position) {
    const run = ++this.run
    this.playing = true
    this.position = position
    const current = () => run === this.run
    const start = this.clock.now()
    let first = null
    try {
      for await (const page of this.window.pages({ afterSeq: position - 1 })) {
        if (!current()) return
        let batch = []
        for (const entry of page) {
          first ??= entry.arrivedAt
          const ahead = start + (entry.arrivedAt - first) / factor - this.clock.now()
          if (ahead > FRAME_MS) {
            if (batch.length > 0) this.deliver(batch)
            batch = []
            await this.clock.wait(ahead)
            if (!current()) return
          }
          batch.push(entry)
          this.position = entry.seq + 1
        }
        if (batch.length > 0) this.deliver(batch)
        await this.clock.wait(0) // a frame at least between pages
        if (!current()) return
      }
    } finally {
      if (current()) this.halt()
    }
  }

  stop() {
    if (!this.playing) return
    this.run++
    this.halt()
  }

  halt() {
    this.playing = false
    this.onStop()
  }
}
