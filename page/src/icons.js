// The six solid icons the page draws; nothing else from the icon set is bundled.
import { config, library } from '@fortawesome/fontawesome-svg-core'
import '@fortawesome/fontawesome-svg-core/styles.css'
import {
  faChargingStation,
  faLock,
  faPlug,
  faPowerOff,
  faTrashAlt,
  faUnlock,
} from '@fortawesome/free-solid-svg-icons'

export const PAGE_ICONS = [faChargingStation, faPlug, faPowerOff, faTrashAlt, faUnlock, faLock]

export function registerIcons() {
  // Its rules travel in the page's stylesheet instead of a style element added at run time.
  config.autoAddCss = false
  library.add(...PAGE_ICONS)
}
