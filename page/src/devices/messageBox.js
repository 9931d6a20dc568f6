// The toolkit's dialog with its styles, for the rename prompt; it loads with the first rename, so
// the page starts without it.
import 'element-plus/es/components/message-box/style/css'

export { ElMessageBox } from 'element-plus/es/components/message-box/index.mjs'
