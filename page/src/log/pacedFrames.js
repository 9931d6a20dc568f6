// A render scheduler: each callback runs at an animation frame, but not at a frame less than
// `interval()` ms (by the frames' own time stamps) after the frame of the previous one; it waits
// for a later frame instead. A callback asked for after a quiet spell runs at the next frame.
export function pacedFrames(interval, frame = (callback) => requestAnimationFrame(callback)) {
  let lastRun = -Infinity
  return (callback) => {
    const onFrame = (time) => {
      if (time < lastRun + interval()) return frame(onFrame)
      lastRun = time
      callback()
    }
    frame(onFrame)
  }
}
