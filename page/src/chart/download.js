// Hands a file to the browser as a download (in the desktop window the shell asks where to save it).
export function downloadBlob(blob, fileName, document = globalThis.document) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.append(link)
  link.click()
  link.remove()
  // The download has taken the data long before; revoking at once could cut it off.
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}
