import { createApp } from 'vue'
import axios from 'axios'
import VueAxios from 'vue-axios'
import { ElMessage, provideGlobalConfig } from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import dayjs from 'dayjs'
import 'dayjs/locale/zh-cn'
import { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'
import 'highlight.js/styles/atom-one-dark.css'
import './styles/page.css'
import DebugPage from './tabs/DebugPage.vue'
import { registerIcons } from './icons.js'
import { closeToastsOnEscape } from './toast.js'

registerIcons()
const app = createApp(DebugPage)
app.use(VueAxios, axios)
provideGlobalConfig({ locale: zhCn }, app, true)
app.use(ElMessage)
dayjs.locale('zh-cn')
app.component('font-awesome-icon', FontAwesomeIcon)
app.provide('axios', app.config.globalProperties.axios)
closeToastsOnEscape()
app.mount('#app')
