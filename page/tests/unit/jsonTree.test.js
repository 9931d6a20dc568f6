// The inspector's JSON tree: what it reads as, folding and choosing, and a tree of thousands of
// lines drawn a run of lines a frame, a fold leaving the runs before it as they were.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { h, nextTick } from 'vue'
import JsonTree from '../../src/workbench/JsonTree.vue'
import { RUN_ROWS } from '../../src/workbench/jsonRows.js'
import { parseJson, prettyJson } from '../../src/workbench/losslessJson.js'

let wrapper
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

// How many times a run of lines was drawn again.
let runsUpdated = 0
const countRunUpdates = { updated() { if (this.$options.__name === 'JsonRows') runsUpdated++ } }

// A tree whose frames come when the test says so.
function mountTree(body, { leafActions } = {}) {
  const frames = []
  const root = parseJson(body)
  wrapper = mount(JsonTree, {
    props: { root, nextFrame: (callback) => frames.push(callback), 'onUpdate:chosen': (chosen) => wrapper.setProps({ chosen }) },
    slots: leafActions ? { 'leaf-actions': leafActions } : {},
    global: { mixins: [countRunUpdates] },
  })
  const allFrames = async () => {
    while (frames.length) frames.shift()()
    await nextTick()
  }
  return { root, frames, allFrames }
}

// The tree's lines as JSON text: without the fold toggles, the counts of folded values and the
// leaves' actions.
const treeText = () =>
  wrapper.findAll('.json-line').map((line) => {
    const copy = line.element.cloneNode(true)
    copy.querySelectorAll('.json-toggle, .json-count, .leaf-actions').forEach((element) => element.remove())
    return copy.textContent
  }).join('\n')

const records = (count) => `[${Array.from({ length: count }, (_, n) => `{"n":${n},"note":"r${n}"}`).join(',')}]`

describe('the JSON tree', () => {
  it.each([
    ['a nested object', '{"a":1,"b":{"c":[true,null,"x\\"y"],"d":{}},"e":[],"f":12345678901234567890}'],
    ['an array of arrays', '[[1,[2]],[]]'],
    ['a plain value', '"text"'],
    ['repeated keys', '{"k":1,"k":2}'],
  ])('reads as the pretty-printed JSON: %s', async (_, body) => {
    const { root, allFrames } = mountTree(body)
    await allFrames()
    expect(treeText()).toBe(prettyJson(root))
  })

  it('folds and unfolds a value, and chooses a value by its line', async () => {
    const { root } = mountTree('{"sensors":[{"temp":1},{"temp":2},{"temp":3}],"x":1}', {
      leafActions: (scope) => h('button', { class: 'act' }, scope.pathText),
    })
    const line = (path) => wrapper.find(`.json-line[data-path="${path}"]`)
    expect(wrapper.findAll('.act').map((button) => button.text())).toEqual(['sensors[0].temp', 'sensors[1].temp', 'sensors[2].temp', 'x'])
    await line('sensors').find('.json-toggle').trigger('click')
    expect(line('sensors').text()).toBe('▸  "sensors": […], 3 个元素')
    expect(line('sensors[2].temp').exists()).toBe(false)
    expect(line('sensors').classes()).not.toContain('is-chosen') // the toggle does not choose
    await line('sensors').find('.json-toggle').trigger('click')
    expect(line('sensors').text()).toBe('▾  "sensors": [')
    await line('sensors[2].temp').trigger('click')
    expect(wrapper.props('chosen')).toEqual({ path: ['sensors', 2, 'temp'], node: root.entries[0][1].items[2].entries[0][1] })
    await nextTick()
    expect(wrapper.findAll('.is-chosen').map((chosen) => chosen.attributes('data-path'))).toEqual(['sensors[2].temp'])
  })

  it('draws a tree of thousands of lines a run a frame; a fold or a choice draws again only the runs it changes', async () => {
    const body = records(1000) // 1 + 4 × 1000 + 1 lines
    const { root, frames, allFrames } = mountTree(body)
    const lines = () => wrapper.findAll('.json-line').length
    expect(lines()).toBe(RUN_ROWS)
    expect(wrapper.attributes('data-complete')).toBe('false')
    frames.shift()()
    await nextTick()
    expect(lines()).toBe(2 * RUN_ROWS)
    await allFrames()
    expect(lines()).toBe(4002)
    expect(wrapper.attributes('data-complete')).toBe('true')
    expect(treeText()).toBe(prettyJson(root))

    runsUpdated = 0
    await wrapper.find('.json-line[data-path="[500]"] .json-toggle').trigger('click')
    await allFrames()
    expect(lines()).toBe(3999)
    expect(wrapper.find('.json-line[data-path="[500]"]').text()).toBe('▸  {…}, 2 项')
    // [500]'s run (on line 2001) and those after it
    expect(runsUpdated).toBe(Math.ceil(3999 / RUN_ROWS) - Math.floor(2001 / RUN_ROWS))

    runsUpdated = 0
    await wrapper.find('.json-line[data-path="[700].n"]').trigger('click')
    await nextTick()
    await wrapper.find('.json-line[data-path="[3].n"]').trigger('click')
    await nextTick()
    expect(wrapper.find('.is-chosen').attributes('data-path')).toBe('[3].n')
    expect(runsUpdated).toBe(3) // [700]'s run chosen, then unchosen as [3]'s run is chosen
  })

  it('starts again from its first run for another value', async () => {
    const { allFrames } = mountTree(records(1000))
    await allFrames()
    await wrapper.find('.json-line[data-path="[1]"] .json-toggle').trigger('click')
    const other = parseJson(records(500))
    await wrapper.setProps({ root: other })
    expect(wrapper.findAll('.json-line').length).toBe(RUN_ROWS)
    await allFrames()
    expect(treeText()).toBe(prettyJson(other)) // [1] of the new value is not folded
  })
})
