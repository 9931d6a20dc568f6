import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.js'

export default mergeConfig(viteConfig, defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
    testTimeout: 10000,
    // Element Plus's per-component style modules import CSS files, which only Vite can load.
    server: { deps: { inline: ['element-plus'] } },
  },
}))
