import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { USER_SCROLL_MS, useFollowing } from '../../src/log/useFollowing.js'

// A log of 1000 px in a 200 px area, at its end; the clock is the test's.
function setup() {
  let top = 800
  const area = {
    scrollHeight: 1000,
    clientHeight: 200,
    get scrollTop() {
      return top
    },
    set scrollTop(value) {
      top = Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight))
    },
  }
  let time = 0
  const following = useFollowing(ref(area), { now: () => time })
  const later = (ms) => {
    time += ms
  }
  const scrollTo = (offset) => {
    area.scrollTop = offset
    following.onScroll()
  }
  return { area, following, later, scrollTo }
}

describe('following the log', () => {
  // What the user did (or nothing) before the scroll away from the end.
  it.each([
    { did: 'nothing (the log changed size)', before: () => {}, follows: true },
    { did: 'a wheel', before: (f) => f.userInput.onWheel(), follows: false },
    { did: 'a touch', before: (f) => f.userInput.onTouchmove(), follows: false },
    { did: 'Page Up', before: (f) => f.userInput.onKeydown({ key: 'PageUp' }), follows: false },
    { did: 'a letter', before: (f) => f.userInput.onKeydown({ key: 'a' }), follows: true },
    { did: 'a wheel long ago', before: (f, later) => (f.userInput.onWheel(), later(USER_SCROLL_MS + 1)), follows: true },
  ])('after $did, a scroll up: following = $follows', ({ before, follows }) => {
    const { area, following, later, scrollTo } = setup()
    before(following, later)
    scrollTo(300)
    expect(following.autoScroll.value).toBe(follows)
    // A scroll that was not the user's goes back to the end.
    expect(area.scrollTop).toBe(follows ? 800 : 300)
  })

  it('a drag of the scroll bar stops following for as long as the button is held', () => {
    const { following, later, scrollTo } = setup()
    const view = new EventTarget()
    following.userInput.onPointerdown({ view })
    later(5000)
    scrollTo(300)
    expect(following.autoScroll.value).toBe(false)
    view.dispatchEvent(new Event('pointerup'))
    scrollTo(800) // back at the end: follows again
    expect(following.autoScroll.value).toBe(true)
    later(USER_SCROLL_MS + 1)
    scrollTo(300) // the drag is over: this one was not the user's
    expect(following.autoScroll.value).toBe(true)
  })

  it('follows again at the end only when scrolled down to it, and with the lock button', () => {
    const { area, following, scrollTo } = setup()
    following.userInput.onWheel()
    scrollTo(300)
    area.scrollHeight = 1200 // grew while paused: the old end is not the end
    scrollTo(800)
    expect(following.autoScroll.value).toBe(false)
    scrollTo(1000)
    expect(following.autoScroll.value).toBe(true)
    following.toggleAutoScroll()
    expect(following.autoScroll.value).toBe(false)
    following.follow()
    expect(following.autoScroll.value).toBe(true)
  })

  it('stays paused at the end while older entries are filled in above it', () => {
    const { area, following, scrollTo } = setup()
    following.toggleAutoScroll() // paused at the end
    area.scrollHeight = 1400 // entries added above; the view keeps its place, still at the end
    scrollTo(1200)
    expect(following.autoScroll.value).toBe(false)
  })
})
