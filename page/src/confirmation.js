// A question the user answers with yes or no before something that cannot be undone: the toolkit's
// confirmation dialog, loaded with its first use so that the page starts without it.
import { loadPart } from './lazyPart.js'

// Resolves to true once the user has confirmed; false when the dialog was cancelled, closed or
// could not load (which its toast has said).
export async function confirmed(text, { title, confirmText }) {
  const dialog = await loadPart(title, () => import('./messageBox.js'))
  if (!dialog) return false
  try {
    await dialog.ElMessageBox.confirm(text, title, { confirmButtonText: confirmText, cancelButtonText: '取消', type: 'warning' })
    return true
  } catch {
    return false // cancelled
  }
}
