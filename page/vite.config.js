import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { thirdPartyNotices } from './tools/notices.js'

// The page is served under /resources/web/ (or any other base): every reference stays relative.
// Names carry eight hex digits of content hash; no source maps, so a build is byte-for-byte
// reproducible from the lockfile.
const hashedNames = {
  hashCharacters: 'hex',
  entryFileNames: 'assets/[name].[hash:8].js',
  chunkFileNames: 'assets/[name].[hash:8].js',
  assetFileNames: 'assets/[name].[hash:8][extname]',
}

// The bundled packages' licence notices go into the build beside the page (tools/notices.js).
const notices = thirdPartyNotices()

export default defineConfig({
  base: './',
  // Each Element Plus component a template uses is imported with its own styles, so the page carries
  // only those (the page's own components are imported by hand).
  plugins: [
    vue(),
    components({ resolvers: [ElementPlusResolver()], dirs: [], dts: false }),
    notices.page,
  ],
  build: {
    outDir: '../resources/web',
    emptyOutDir: true,
    sourcemap: false,
    // A part loaded on first use brings its own styles (see src/lazyPart.js).
    cssCodeSplit: true,
    rollupOptions: { output: hashedNames },
  },
  // The broker session's worker is a module, named like the rest.
  worker: { format: 'es', plugins: () => [notices.worker], rollupOptions: { output: hashedNames } },
})
