// Parts of the page that only a user's action brings up load on first use, which keeps them out
// of the start-up script. A part that cannot load (the page server stopped, or serves another build
// since the page loaded) says so in a toast instead of leaving a blank; the next use tries again.
// `title` names the part as the page shows it, e.g. "消息详情".
import { defineAsyncComponent } from 'vue'
import { toast } from './toast.js'

const failureText = (title, error) => `${title}加载失败：${error?.message ?? error}`

// Renders nothing where a part failed to load: the toast has said why.
const Nothing = { render: () => null }

export function lazyComponent(title, loader, { notify = toast } = {}) {
  return defineAsyncComponent({
    loader,
    errorComponent: Nothing,
    onError(error, retry, fail) {
      notify.error(failureText(title, error))
      fail()
    },
  })
}

// Resolves to what `loader` resolves to, or to undefined once the toast has said why it failed.
export async function loadPart(title, loader, { notify = toast } = {}) {
  try {
    return await loader()
  } catch (error) {
    notify.error(failureText(title, error))
    return undefined
  }
}
