// What depends on the platform choice: the lookup path and query, the masked parameter, the
// inputs a test needs and the reply fields it keeps.

export const PLATFORMS = {
  orvessa: {
    label: 'Orvessa云平台',
    lookupPath: 'device/websocket',
    lookupQuery: (s) => [['app_id', s.appId], ['app_secret', s.appSecret], ['uuid', s.deviceUuid]],
    maskedParameter: 'app_secret',
    requiredInputs: [
      ['targetAddress', '请输入目标地址'],
      ['appId', '请输入App ID'],
      ['appSecret', '请输入App Secret'],
      ['deviceUuid', '请输入设备UUID'],
    ],
    keepsStompCredentials: true,
  },
  kelmira: {
    label: 'Kelmira边缘计算系统',
    lookupPath: 'api/kelmira/websocket',
    lookupQuery: (s) => [['token', s.userToken], ['uuid', s.deviceUuid]],
    maskedParameter: 'token',
    requiredInputs: [
      ['targetAddress', '请输入目标地址'],
      ['userToken', '请输入Token'],
      ['deviceUuid', '请输入设备UUID'],
    ],
    keepsStompCredentials: false,
  },
}

export const PLATFORM_IDS = Object.keys(PLATFORMS)
