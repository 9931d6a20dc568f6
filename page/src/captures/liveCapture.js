// A live connection's side of the captures, for a device feed (feed/useDeviceFeed.js): the window
// onto the capture being written and the recorder that writes it. Each capture the recorder starts
// becomes the one the window reads back from.
import { toast } from '../toast.js'
import { CaptureRecorder } from './captureRecorder.js'
import { CaptureWindow } from './captureWindow.js'

// captures: the program's captures (the desktop channel's requests).
export function createLiveCapture(captures, { notify = toast, log = console } = {}) {
  const recorder = new CaptureRecorder(captures, { notify, log, onCapture: (id) => window.readFrom(id) })
  const window = new CaptureWindow(captures, { saved: (count) => recorder.whenSaved(count) })
  return { window, recorder }
}
