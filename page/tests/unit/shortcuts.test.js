// Which of the page's shortcuts a key press is.
import { describe, expect, it } from 'vitest'
import { SHORTCUTS, shortcutOf } from '../../src/shortcuts.js'

const press = (key, modifiers = {}) => ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...modifiers })
const ctrl = (key, more = {}) => press(key, { ctrlKey: true, ...more })

describe('shortcutOf', () => {
  it.each([
    ['Control+F', ctrl('f'), 'focusFilter'],
    ['Control+F with Caps Lock', ctrl('F'), 'focusFilter'],
    ['Control+E', ctrl('e'), 'export'],
    ['Control+L', ctrl('l'), 'clearLog'],
    ['Control+T', ctrl('t'), 'addTab'],
    ['Control+W', ctrl('w'), 'closeTab'],
    ['Control+Tab', ctrl('Tab'), 'nextTab'],
    ['Control+Shift+Tab', ctrl('Tab', { shiftKey: true }), 'previousTab'],
    ['F1', press('F1'), 'help'],
    ['plain F', press('f'), null],
    ['Control+Shift+L', ctrl('L', { shiftKey: true }), null],
    ['Control+Alt+F', ctrl('f', { altKey: true }), null],
    ['Meta+Control+E', ctrl('e', { metaKey: true }), null],
    ['Control+F1', ctrl('F1'), null],
    ['Control+Enter (handled where it applies)', ctrl('Enter'), null],
  ])('%s is %s', (_, event, id) => {
    expect(shortcutOf(event)).toBe(id)
  })

})
