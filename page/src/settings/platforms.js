// The platforms a device can be on, and everything that differs between them: the fields the form
// asks for, the account a remembered device is known by, the lookup path and query, the masked
// parameter, the reply fields it keeps and the headers its STOMP CONNECT carries. Nothing else in
// the page names a platform.
//
// A field: { key (in the settings state), label, placeholder, secret (masked as typed, kept only in
// the keyring), missing (the error when it is empty) }.

const KELMIRA_EXAMPLE_ADDRESS = 'http://192.168.1.100:8080'

// Inputs every platform needs, around its own fields.
const ADDRESS_REQUIRED = ['targetAddress', '请输入目标地址']
const UUID_REQUIRED = ['deviceUuid', '请输入设备UUID']

export const PLATFORMS = {
  orvessa: {
    label: 'Orvessa云平台',
    // The API address is the one this build was made for, never typed.
    typesAddress: false,
    fields: [
      { key: 'appId', label: 'App ID', placeholder: '请输入团队或角色App ID', missing: '请输入App ID' },
      {
        key: 'appSecret',
        label: 'App Secret',
        placeholder: '请输入团队或角色App Secret',
        secret: true,
        missing: '请输入App Secret',
      },
    ],
    // A remembered device's account: the settings field and its name in the device list.
    account: { field: 'appId', key: 'appId' },
    lookupPath: 'device/websocket',
    lookupQuery: (s) => [['app_id', s.appId], ['app_secret', s.appSecret], ['uuid', s.deviceUuid]],
    maskedParameter: 'app_secret',
    keepsStompCredentials: true,
    // CONNECT header -> the connection value it carries, in the order they are sent.
    connectHeaders: [['login', 'stompToken'], ['client-id', 'stompClientId']],
  },
  kelmira: {
    label: 'Kelmira边缘计算系统',
    typesAddress: true,
    fields: [
      {
        key: 'targetAddress',
        label: '目标地址',
        placeholder: `请输入Kelmira访问地址，如 ${KELMIRA_EXAMPLE_ADDRESS}`,
        missing: ADDRESS_REQUIRED[1],
      },
      {
        key: 'userToken',
        label: '用户令牌',
        placeholder: '请输入用户验证令牌 (Token)',
        secret: true,
        missing: '请输入Token',
      },
    ],
    account: { field: 'targetAddress', key: 'address' },
    lookupPath: 'api/kelmira/websocket',
    lookupQuery: (s) => [['token', s.userToken], ['uuid', s.deviceUuid]],
    maskedParameter: 'token',
    keepsStompCredentials: false,
    connectHeaders: [],
  },
}

export const PLATFORM_IDS = Object.keys(PLATFORMS)

// The platform a new device tab starts on.
export const DEFAULT_PLATFORM = 'orvessa'

// The inputs a parameter test needs, in the order they are checked, each as [field, error text].
export function requiredInputs(platformId) {
  const own = PLATFORMS[platformId].fields
    .filter((field) => field.key !== ADDRESS_REQUIRED[0])
    .map((field) => [field.key, field.missing])
  return [ADDRESS_REQUIRED, ...own, UUID_REQUIRED]
}

// The settings field that holds a platform's secret.
export function secretField(platformId) {
  return PLATFORMS[platformId].fields.find((field) => field.secret).key
}
