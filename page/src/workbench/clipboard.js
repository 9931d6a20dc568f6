// Puts text on the clipboard: the asynchronous clipboard where the page may use it, else the
// older copy command through a hidden text area (some embedded browsers offer only that).
export async function copyText(text, { target = window } = {}) {
  try {
    if (target.navigator.clipboard?.writeText) {
      await target.navigator.clipboard.writeText(text)
      return
    }
  } catch {
    // fall through to the copy command
  }
  const document = target.document
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.append(area)
  area.select()
  const copied = document.execCommand('copy')
  area.remove()
  if (!copied) throw new Error('the browser refused to copy')
}
