// Parts of the page that only a user's action brings up load on first use, which keeps them out
// of the start-up script. A part that cannot load (the page server stopped, or serves another build
// since the page loaded) says so in a toast instead of leaving a blank; the next use tries again.
import { defineAsyncComponent } from 'vue'
import { toast } from './toast.js'

// Renders nothing where a part failed to load: the toast has said why.
const Nothing = { render: () => null }

// `title` is the part's name as the page shows it, e.g. "消息详情".
export function lazyComponent(title, loader, { notify = toast } = {}) {
  return defineAsyncComponent({
    loader,
    errorComponent: Nothing,
    onError(error, retry, fail) {
      notify.error(`${title}加载失败：${error?.message ?? error}`)
      fail()
    },
  })
}
