import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is served under /resources/web/ (or any other base): every reference stays relative.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: '../resources/web',
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
  },
})
