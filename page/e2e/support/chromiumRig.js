// What every Chromium suite starts first and stops last: the real page server, a fake platform API
// that answers the page's origin, and Debian's Chromium.
//   const rig = await startChromiumRig()   // rig.server, rig.api, rig.browser
//   await rig.stop()                        // also after a start that failed half-way
import { launchBrowser } from './browser.js'
import { startFakeApi } from './fakeApi.js'
import { startPageServer } from './pageServer.js'

export async function startChromiumRig() {
  const rig = {
    async stop() {
      await rig.browser?.stop()
      await rig.api?.stop()
      await rig.server?.stop()
    },
  }
  try {
    rig.server = await startPageServer()
    rig.api = await startFakeApi({ allowOrigin: rig.server.origin })
    rig.browser = await launchBrowser()
  } catch (error) {
    await rig.stop()
    throw error
  }
  return rig
}
