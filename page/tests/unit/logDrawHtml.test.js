import { describe, expect, it } from 'vitest'
import { drawHtml } from '../../src/log/drawHtml.js'
import { LogEntry } from '../../src/log/entry.js'
import { LinkEvent } from '../../src/log/linkEvent.js'

// What a block holds when `html` is parsed into it afresh.
function parsed(html) {
  const reference = document.createElement('div')
  reference.innerHTML = html
  return reference.innerHTML
}

const textNodes = (block) => {
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT)
  const nodes = []
  while (walker.nextNode()) nodes.push(walker.currentNode)
  return nodes
}

const at = new Date(2021, 0, 1, 12, 0, 0, 5)
const entryHtml = (body) => new LogEntry(body, at).html()

describe('drawing markup into a block that held other markup', () => {
  it.each([
    ['a message of the same keys', entryHtml('{"seq":1,"data":{"t":21.5,"ok":true}}'), entryHtml('{"seq":22,"data":{"t":-3e5,"ok":false}}'), true],
    ['texts with every escaped character', entryHtml('{"a":"x"}'), entryHtml('{"a":"<b>&\'q\'</b>"}'), true],
    ['a message with another key', entryHtml('{"seq":1}'), entryHtml('{"seq":1,"more":[1,2]}'), false],
    ['the same tags with the text on the other side', '<b></b>x', 'x<b></b>', false],
    ['a text the parser reads otherwise (a carriage return)', entryHtml('"a"'), entryHtml('"a\r\nb"'), false],
    ['a reference the log never writes', '<b>x</b>', '<b>&nbsp;&copy;</b>', false],
    ['tags whose attributes hold a `>`', '<span title="a>b">x</span>', '<span title="a>c">y</span>', false],
    ['a link event after a message', entryHtml('{"a":1}'), new LinkEvent('lost', at.getTime(), { reason: 'a <reason> & "more"' }).html(), false],
    ['a message after a link event', new LinkEvent('connected', at.getTime()).html(), entryHtml('"a"'), false],
  ])('%s: shows what parsing it would', (_, first, second, textsReused) => {
    const block = document.createElement('div')
    drawHtml(block, first)
    const before = textNodes(block)
    drawHtml(block, second)
    expect(block.innerHTML).toBe(parsed(second))
    const after = textNodes(block)
    expect(after.every((node, index) => node === before[index])).toBe(textsReused)
  })

  it('draws a block again after its texts were set in place, and after markup it could not reuse', () => {
    const block = document.createElement('div')
    const drawings = ['{"n":1}', '{"n":2}', '"a\r\nb"', '{"n":3}', '{"n":4}'].map(entryHtml)
    for (const html of drawings) {
      drawHtml(block, html)
      expect(block.innerHTML).toBe(parsed(html))
    }
  })
})
