import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The component framework, the UI toolkit and the date library share one module of their own,
// preloaded beside the page's entry module; everything else the page carries is in the entry.
const TOOLKIT_PACKAGES = /[\\/]node_modules[\\/](@vue|vue|element-plus|@element-plus|dayjs|lodash-es|lodash-unified|@vueuse|@floating-ui|@ctrl|@popperjs|async-validator|memoize-one|normalize-wheel-es)[\\/]/
const TOOLKIT_LOCALES = /[\\/]node_modules[\\/](element-plus[\\/]es[\\/]locale|dayjs[\\/]locale)[\\/]/

function chunkOf(id) {
  if (TOOLKIT_PACKAGES.test(id) && !TOOLKIT_LOCALES.test(id)) return 'element-plus'
  return undefined
}

// The page is served under /resources/web/ (or any other base): every reference stays relative.
// Names carry eight hex digits of content hash; no source maps, so a build is byte-for-byte
// reproducible from the lockfile.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: '../resources/web',
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1200, // Element Plus is installed whole
    rollupOptions: {
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'assets/[name].[hash:8].js',
        chunkFileNames: 'assets/[name].[hash:8].js',
        // With one stylesheet Vite calls it "style"; it belongs to the entry, so it takes its name.
        assetFileNames: ({ names }) =>
          names.includes('style.css') ? 'assets/index.[hash:8].css' : 'assets/[name].[hash:8][extname]',
        manualChunks: chunkOf,
      },
    },
  },
})
