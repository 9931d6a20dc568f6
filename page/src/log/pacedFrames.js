// A render scheduler: each callback runs at an animation frame, but not at a frame less than
// `interval()` ms (by the frames' own time stamps) after the frame of the previous one; it waits
// for a later frame instead. A callback asked for after a quiet spell runs at the next frame.
//
// Until a frame is due it waits on a timer, not frame by frame: every frame asked for costs the
// page a frame's work (animation, style, commit) even when nothing is drawn, and under a stream
// paced at four renders a second that was some fifty frames a second for nothing.
export const FRAME_MS = 16

export function pacedFrames(interval, frame = (callback) => requestAnimationFrame(callback), wait = (callback, ms) => setTimeout(callback, ms)) {
  let lastRun = -Infinity
  return (callback) => {
    const onFrame = (time) => {
      const left = lastRun + interval() - time
      if (left > FRAME_MS) return wait(() => frame(onFrame), left - FRAME_MS)
      if (left > 0) return frame(onFrame)
      lastRun = time
      callback()
    }
    frame(onFrame)
  }
}
