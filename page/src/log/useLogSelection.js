// The entry of the log that the inspector shows: chosen with a click, moved with Up/Down through the
// entries on screen, let go with Escape (the log then has the focus again).
import { nextTick, shallowRef } from 'vue'
import { isLinkEvent } from './linkEvent.js'

const SELECTED = 'is-selected'

// view(): the LogView (or null before it exists); logArea: ref of the log's element.
export function useLogSelection(view, logArea) {
  const selected = shallowRef(null)

  async function select(entry) {
    if (selected.value) view()?.nodeOf(selected.value)?.classList.remove(SELECTED)
    selected.value = entry
    const node = entry && view()?.nodeOf(entry)
    if (!node) return
    node.classList.add(SELECTED)
    // Once the inspector has taken its room, which narrows the log and moves its lines.
    await nextTick()
    node.scrollIntoView?.({ block: 'nearest' })
  }

  function onLogClick(event) {
    const node = event.target.closest?.('.log-entry')
    const entry = node && view()?.entryOf(node)
    if (entry && !isLinkEvent(entry)) select(entry)
  }

  function closeInspector() {
    select(null)
    logArea.value?.focus()
  }

  function onKeydown(event) {
    if (event.target.closest?.('input, textarea')) return
    if (event.key === 'Escape' && selected.value) {
      event.preventDefault()
      closeInspector()
      return
    }
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return
    const entries = (view()?.entries ?? []).filter((entry) => !isLinkEvent(entry))
    if (entries.length === 0) return
    event.preventDefault()
    const at = entries.indexOf(selected.value)
    const step = event.key === 'ArrowUp' ? -1 : 1
    const next = at === -1 ? (step > 0 ? 0 : entries.length - 1) : Math.min(entries.length - 1, Math.max(0, at + step))
    select(entries[next])
  }

  // Marks a node the view (re)builds for the selected entry.
  const markSelected = (node, entry) => {
    if (entry === selected.value) node.classList.add(SELECTED)
  }

  return { selected, onLogClick, closeInspector, onKeydown, markSelected }
}
