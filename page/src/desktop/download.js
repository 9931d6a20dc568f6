// Hands a file the page made (an export, a chart image) to the user. In the desktop window the
// program saves it through its save dialog, a piece at a time, and replies once the file is
// written (or not); in a plain browser it is an ordinary download.
//   save(blob, name) resolves to { saved: true } | { saved: false, reason } | { cancelled: true }
//   saveInPieces(name, produce, { type }) the same, for a file written a piece at a time
import { findDesktop } from './desktop.js'

// The browser reads the object URL after the click's task; it goes once the download surely began.
const REVOKE_AFTER_MS = 60_000
// A file made whole goes to the program in pieces of this size, each a request of its own.
export const SAVE_PIECE_BYTES = 1024 * 1024

function downloadInBrowser(blob, name, document) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS)
  return { saved: true }
}

const reasonOf = (error) => error?.message || '未知错误'

// The pieces of `blob`, in order, each a Uint8Array of at most SAVE_PIECE_BYTES.
const piecesOf = (blob) => async (put) => {
  for (let at = 0; at < blob.size; at += SAVE_PIECE_BYTES) {
    await put(new Uint8Array(await blob.slice(at, at + SAVE_PIECE_BYTES).arrayBuffer()))
  }
}

export function save(blob, name, { win = window } = {}) {
  const desktop = findDesktop(win)
  if (!desktop) return Promise.resolve(downloadInBrowser(blob, name, win.document))
  return saveThroughDesktop(desktop, name, piecesOf(blob))
}

// Saves a file written a piece at a time: produce(put) calls put(piece) for each piece in order
// (text, or bytes as a Uint8Array), waits for what it returns, and resolves once the file is
// complete. In the window each piece goes to the program's file as it is made, after the save
// dialog, so the page never holds the file whole; in a plain browser the pieces make one Blob.
export async function saveInPieces(name, produce, { type = '', win = window } = {}) {
  const desktop = findDesktop(win)
  if (desktop) return saveThroughDesktop(desktop, name, produce)
  const pieces = []
  await produce((piece) => pieces.push(piece))
  return downloadInBrowser(new Blob(pieces, { type }), name, win.document)
}

async function saveThroughDesktop(desktop, name, produce) {
  let file
  try {
    const begun = await desktop.pieces.begin(name)
    if (begun.cancelled) return { cancelled: true }
    file = begun.file
    await produce((piece) => desktop.pieces.write(file, piece))
    await desktop.pieces.finish(file)
    return { saved: true }
  } catch (error) {
    // A failed write has ended the file already; the abort is for a failure of the page's own.
    if (file !== undefined) desktop.pieces.abort(file).catch(() => {})
    return { saved: false, reason: reasonOf(error) }
  }
}
