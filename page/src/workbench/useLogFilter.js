// The data window's filter ("过滤消息（文本或 /正则/）"): the typed text takes effect once typing
// pauses, so that a long recording is not searched again at every keystroke.
//   filter.text      ref: the text as typed
//   filter.error     ref: why the text is no valid expression ('' when it is)
//   filter.current   the filter in force as parseFilter gives it ({ match, query }), or null for none
//   filter.match     its test (entry -> boolean), or null for none
//   filter.onChange(fn)  fn() after each change of the test in force; returns a stop function
import { onScopeDispose, ref, watch } from 'vue'
import { parseFilter } from './filter.js'

export const FILTER_DELAY_MS = 150

export function useLogFilter({ delayMs = FILTER_DELAY_MS } = {}) {
  const text = ref('')
  const error = ref('')
  const listeners = new Set()
  const filter = {
    text,
    error,
    current: null,
    get match() {
      return this.current?.match ?? null
    },
    onChange: (listener) => listen(listeners, listener),
  }

  function apply(value) {
    const parsed = parseFilter(value)
    error.value = parsed.error ?? ''
    filter.current = parsed.match ? parsed : null
    listeners.forEach((listener) => listener())
  }

  let timer = null
  watch(text, (value) => {
    clearTimeout(timer)
    timer = setTimeout(() => apply(value), delayMs)
  })
  onScopeDispose(() => clearTimeout(timer))
  return filter
}

function listen(listeners, listener) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}
