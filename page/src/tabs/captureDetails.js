// What a capture records of its connection: the platform, the account (the Kelmira address or the
// Orvessa App ID, never a secret), the device and where its data came from.
import { deviceKeyOf } from '../devices/deviceMemory.js'

// inputs: the settings the parameter test ran with; target: what it found; deviceName: the
// remembered device's name, if it is one.
export function captureDetails(inputs, target, deviceName = '') {
  const key = deviceKeyOf(inputs)
  return {
    platform: target.targetPlatform,
    account: key.address ?? key.appId ?? '',
    deviceUuid: target.deviceUuid,
    deviceName: deviceName || target.deviceUuid,
    brokerUrl: target.websocketAddress,
    topic: target.stompTopic,
  }
}
