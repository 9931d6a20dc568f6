// Naming things the user keeps (a remembered device, a saved command): the toolkit's prompt
// dialog, loaded with its first use so that the page starts without it, and the rule the program
// holds names to.
import { loadPart } from './lazyPart.js'

const MAX_NAME_BYTES = 256
const utf8 = new TextEncoder()

// Not blank, and at most 256 bytes of UTF-8.
export function isUsableName(name) {
  const text = name ?? ''
  return text.trim() !== '' && utf8.encode(text).length <= MAX_NAME_BYTES
}

// Resolves to the name typed, or undefined when the dialog was cancelled or could not load.
// problemOf(name): why the name cannot be taken (shown under the input), or null.
export async function askName({ title, label, value = '', problemOf }) {
  const dialog = await loadPart(title, () => import('./messageBox.js'))
  if (!dialog) return undefined
  try {
    const reply = await dialog.ElMessageBox.prompt(label, title, {
      inputValue: value,
      inputValidator: (name) => problemOf(name) ?? true,
      confirmButtonText: '确定',
      cancelButtonText: '取消',
    })
    return reply.value
  } catch {
    return undefined // cancelled
  }
}
