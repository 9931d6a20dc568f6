// Sent messages waiting for the broker's receipt. Each is settled once: 'confirmed' when its
// receipt comes, 'unconfirmed' when it could not be sent or nothing came within the time limit;
// a receipt after that changes nothing. `settled(entry)` is told after the entry's `receipt`
// changed.
export const RECEIPT_TIMEOUT_MS = 10_000

export class Outbox {
  constructor(settled, { timeoutMs = RECEIPT_TIMEOUT_MS } = {}) {
    this.settled = settled
    this.timeoutMs = timeoutMs
    this.waiting = new Map() // receipt id → { entry, timer }
    this.sent = 0
  }

  // A receipt id never used before on this page, so that no receipt can settle another message.
  nextReceipt() {
    return `send-${++this.sent}`
  }

  post(entry, receipt) {
    const timer = setTimeout(() => this.settle(receipt, 'unconfirmed'), this.timeoutMs)
    this.waiting.set(receipt, { entry, timer })
  }

  confirm(receipt) {
    this.settle(receipt, 'confirmed')
  }

  fail(receipt) {
    this.settle(receipt, 'unconfirmed')
  }

  // Stops waiting for everything (the entries went with their recording).
  clear() {
    for (const { timer } of this.waiting.values()) clearTimeout(timer)
    this.waiting.clear()
  }

  settle(receipt, outcome) {
    const waiting = this.waiting.get(receipt)
    if (!waiting) return
    this.waiting.delete(receipt)
    clearTimeout(waiting.timer)
    waiting.entry.receipt = outcome
    this.settled(waiting.entry)
  }
}
