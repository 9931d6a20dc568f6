// The page's one-line toasts: top centre, the first 20 px from the top (the toolkit keeps 16 px
// between them), 3 s, always plain text.
import { ElMessage } from 'element-plus'
import 'element-plus/es/components/message/style/css'

function show(type, text) {
  ElMessage({
    type,
    message: String(text),
    offset: 20,
    duration: 3000,
    dangerouslyUseHTMLString: false,
  })
}

export const toast = {
  success: (text) => show('success', text),
  info: (text) => show('info', text),
  error: (text) => show('error', text),
}

// The toolkit does not close toasts on Escape by itself.
export function closeToastsOnEscape(target = document) {
  const onKeydown = (event) => {
    if (event.key === 'Escape') ElMessage.closeAll()
  }
  target.addEventListener('keydown', onKeydown)
  return () => target.removeEventListener('keydown', onKeydown)
}
