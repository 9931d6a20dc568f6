import { defineConfig } from 'vitest/config'

// End-to-end tests drive Debian's Chromium against the real page server; one file at a time, since
// each starts its own servers and browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.js'],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 60000,
  },
})
