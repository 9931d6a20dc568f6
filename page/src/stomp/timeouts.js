// How long an ending connection waits for the broker's receipt before it closes the socket itself:
// a broker that never answers DISCONNECT (or never reads) must not keep the user waiting.
export const RECEIPT_WAIT_MS = 2000
