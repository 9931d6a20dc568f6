// The demo device (tessivane-demo, path in TESSIVANE_DEMO, set by the demo's CTest entry, or
// given): started in a process group of its own; what it tells the user to type is read from its
// banner.
//   const demo = await startDemoDevice(['-rate=1'])   // demo.typed: { address, token, uuid }
//   await demo.stop()
import { startGroup, stopGroup } from './processes.js'

// Starts the device and reads what it tells the user to type.
export async function startDemoDevice(args, executable = process.env.TESSIVANE_DEMO) {
  const child = startGroup(executable, args)
  try {
    const banner = await readUntil(child, /then press/, 10_000)
    const value = (label) => banner.match(new RegExp(`^\\s*${label}\\s+(\\S+)$`, 'm'))?.[1]
    const typed = { address: value('目标地址'), token: value('用户令牌'), uuid: value('设备UUID') }
    if (!typed.address || !typed.token || !typed.uuid) throw new Error(`unexpected banner:\n${banner}`)
    return { child, typed, stop: () => stopGroup(child) }
  } catch (error) {
    await stopGroup(child)
    throw error
  }
}

function readUntil(child, pattern, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = ''
    let stderr = ''
    const timer = setTimeout(() => reject(new Error(`tessivane-demo printed no banner: ${text}${stderr}`)), timeoutMs)
    child.stdout.setEncoding('utf8')
    child.stderr.setEncoding('utf8')
    child.stderr.on('data', (chunk) => (stderr += chunk))
    child.stdout.on('data', (chunk) => {
      text += chunk
      if (pattern.test(text)) {
        clearTimeout(timer)
        resolve(text)
      }
    })
    child.once('exit', (code) => reject(new Error(`tessivane-demo ended (${code}): ${stderr}`)))
  })
}
