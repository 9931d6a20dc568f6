// The six solid icons the page draws; nothing else from the icon set is bundled.
import { library } from '@fortawesome/fontawesome-svg-core'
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
  library.add(...PAGE_ICONS)
}
