// The toolkit's dialog with its styles, for prompts and confirmations; it loads with its first use, so
// the page starts without it.
import 'element-plus/es/components/message-box/style/css'

export { ElMessageBox } from 'element-plus/es/components/message-box/index.mjs'
