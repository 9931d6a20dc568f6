// The page's keyboard shortcuts: the one list the "快捷键" help (F1) shows, and which of them a key
// press is. The page-wide ones act on the selected device tab.

// id: what the shortcut does, for the code that handles it; keys: as the help writes them; does:
// as the help describes it. Those with a `key` are matched here (Control with that key, no Alt
// or Meta; `shift` when Shift is part of it); the others are handled where they apply.
export const SHORTCUTS = [
  { id: 'addTab', keys: 'Ctrl+T', does: '添加设备', key: 't' },
  { id: 'closeTab', keys: 'Ctrl+W', does: '关闭当前设备页', key: 'w' },
  { id: 'nextTab', keys: 'Ctrl+Tab', does: '下一个设备页', key: 'tab' },
  { id: 'previousTab', keys: 'Ctrl+Shift+Tab', does: '上一个设备页', key: 'tab', shift: true },
  { id: 'focusFilter', keys: 'Ctrl+F', does: '过滤消息', key: 'f' },
  { id: 'export', keys: 'Ctrl+E', does: '导出', key: 'e' },
  { id: 'clearLog', keys: 'Ctrl+L', does: '清空日志', key: 'l' },
  { id: 'testParameters', keys: 'Ctrl+Enter', does: '参数测试（在调试参数设置中）' },
  { id: 'send', keys: 'Ctrl+Enter', does: '发送（在发送消息中）' },
  { id: 'moveSelection', keys: '↑ / ↓', does: '上一条 / 下一条消息（消息详情打开时）' },
  { id: 'closeInspector', keys: 'Esc', does: '关闭消息详情；在过滤框中清空过滤' },
  { id: 'help', keys: 'F1', does: '快捷键' },
]

// The id of the Control shortcut `event` is, or null; F1 is 'help'.
export function shortcutOf(event) {
  if (event.altKey || event.metaKey) return null
  if (event.key === 'F1') return event.ctrlKey || event.shiftKey ? null : 'help'
  if (!event.ctrlKey) return null
  const key = event.key.toLowerCase()
  const found = SHORTCUTS.find((shortcut) => shortcut.key === key && Boolean(shortcut.shift) === event.shiftKey)
  return found?.id ?? null
}
