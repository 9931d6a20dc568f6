// Mounts the whole page with the real settings card and a stubbed data window, the way the page's
// unit suites meet it; `http` stands in for axios.
import { computed, defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'
import DebugPage from '../../src/tabs/DebugPage.vue'
import { registerIcons } from '../../src/icons.js'
import { useDeviceTab } from '../../src/provided.js'

registerIcons()

// Shows the feed it is given, else its device tab's, as the real one does.
export const DataWindowStub = defineComponent({
  name: 'DataWindow',
  props: ['feed', 'chart', 'capturesAvailable'],
  emits: ['show-captures', 'leave-replay'],
  setup(props, { expose }) {
    const tab = useDeviceTab()
    expose({ feed: computed(() => props.feed ?? tab.feed) })
    return () => h('div', { class: 'data-window-stub' })
  },
})

export function mountDebugPage(http) {
  return mount(DebugPage, {
    attachTo: document.body,
    global: {
      plugins: [ElementPlus],
      provide: { axios: http },
      components: { 'font-awesome-icon': FontAwesomeIcon },
      stubs: { DataWindow: DataWindowStub },
    },
  })
}
