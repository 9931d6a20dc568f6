import { describe, expect, it } from 'vitest'
import { encodeQueryComponent, planLookup } from '../../src/settings/lookup.js'

describe('encodeQueryComponent', () => {
  it.each([
    ['space becomes plus', 'a b', 'a+b'],
    ['unreserved and kept punctuation', "AZaz09-_.!~*'():$,[]", "AZaz09-_.!~*'():$,[]"],
    ['reserved characters', '&=+/?#%@;"<>', '%26%3D%2B%2F%3F%23%25%40%3B%22%3C%3E'],
    ['UTF-8 with upper-case hex', 'é中', '%C3%A9%E4%B8%AD'],
    ['astral character', '😀', '%F0%9F%98%80'],
    ['lone surrogate becomes U+FFFD', 'x\uD800y', 'x%EF%BF%BDy'],
    ['line break', 'a\nb', 'a%0Ab'],
  ])('%s', (_, text, encoded) => {
    expect(encodeQueryComponent(text)).toBe(encoded)
  })
})

const orvessa = (inputs) => ({
  targetPlatform: 'orvessa',
  targetAddress: 'https://api.orvessa.test',
  appId: 'id',
  appSecret: 'secret',
  deviceUuid: 'dev',
  ...inputs,
})
const kelmira = (inputs) => ({
  targetPlatform: 'kelmira',
  targetAddress: 'http://127.0.0.1:8080',
  userToken: 'tok',
  deviceUuid: 'dev',
  ...inputs,
})

describe('planLookup', () => {
  it.each([
    {
      name: 'Orvessa root address',
      state: orvessa({ appId: 'app 1', appSecret: 's3c[r]et&x', deviceUuid: 'd-1' }),
      requestUrl: 'https://api.orvessa.test/device/websocket?app_id=app+1&app_secret=s3c[r]et%26x&uuid=d-1',
      apiAddress: 'https://api.orvessa.test/device/websocket?app_id=app+1&app_secret=******&uuid=d-1',
    },
    {
      name: 'path without trailing slash',
      state: kelmira({ targetAddress: 'http://127.0.0.1:8080/base' }),
      requestUrl: 'http://127.0.0.1:8080/base/api/kelmira/websocket?token=tok&uuid=dev',
      apiAddress: 'http://127.0.0.1:8080/base/api/kelmira/websocket?token=******&uuid=dev',
    },
    {
      name: 'path with trailing slash',
      state: kelmira({ targetAddress: 'http://127.0.0.1:8080/base/' }),
      requestUrl: 'http://127.0.0.1:8080/base/api/kelmira/websocket?token=tok&uuid=dev',
      apiAddress: 'http://127.0.0.1:8080/base/api/kelmira/websocket?token=******&uuid=dev',
    },
    {
      name: 'own query kept in the request only, fragment never sent',
      state: kelmira({ targetAddress: 'http://127.0.0.1:8080/k?site=a%20b#frag' }),
      requestUrl: 'http://127.0.0.1:8080/k/api/kelmira/websocket?site=a%20b&token=tok&uuid=dev',
      apiAddress: 'http://127.0.0.1:8080/k/api/kelmira/websocket?token=******&uuid=dev#frag',
    },
    {
      name: 'spaces are values; the shown address uses the form serializer',
      state: kelmira({ userToken: 'a b', deviceUuid: '   ' }),
      requestUrl: 'http://127.0.0.1:8080/api/kelmira/websocket?token=a+b&uuid=+++',
      apiAddress: 'http://127.0.0.1:8080/api/kelmira/websocket?token=******&uuid=+++',
    },
    {
      name: 'shown address encodes what the request keeps',
      state: kelmira({ deviceUuid: "(x)!~'[]:$,é" }),
      requestUrl: "http://127.0.0.1:8080/api/kelmira/websocket?token=tok&uuid=(x)!~'[]:$,%C3%A9",
      apiAddress:
        'http://127.0.0.1:8080/api/kelmira/websocket?token=******&uuid=%28x%29%21%7E%27%5B%5D%3A%24%2C%C3%A9',
    },
    {
      name: 'the mask does not depend on the secret',
      state: orvessa({ appSecret: 'a much longer secret than the mask' }),
      requestUrl:
        'https://api.orvessa.test/device/websocket?app_id=id&app_secret=a+much+longer+secret+than+the+mask&uuid=dev',
      apiAddress: 'https://api.orvessa.test/device/websocket?app_id=id&app_secret=******&uuid=dev',
    },
    {
      name: 'address normalised by the URL standard',
      state: kelmira({ targetAddress: '  HTTP://Example.TEST:80/a b\\c ' }),
      requestUrl: 'http://example.test/a%20b/c/api/kelmira/websocket?token=tok&uuid=dev',
      apiAddress: 'http://example.test/a%20b/c/api/kelmira/websocket?token=******&uuid=dev',
    },
  ])('$name', ({ state, requestUrl, apiAddress }) => {
    expect(planLookup(state)).toEqual({ requestUrl, apiAddress })
  })

  it.each([
    ['Kelmira, everything empty', kelmira({ targetAddress: '', userToken: '', deviceUuid: '' }), '请输入目标地址'],
    ['Kelmira, address only', kelmira({ userToken: '', deviceUuid: '' }), '请输入Token'],
    ['Kelmira, address and token', kelmira({ deviceUuid: '' }), '请输入设备UUID'],
    ['Orvessa, no address', orvessa({ targetAddress: '', appId: '' }), '请输入目标地址'],
    ['Orvessa, everything empty', orvessa({ appId: '', appSecret: '', deviceUuid: '' }), '请输入App ID'],
    ['Orvessa, no secret', orvessa({ appSecret: '', deviceUuid: '' }), '请输入App Secret'],
    ['Orvessa, no UUID', orvessa({ deviceUuid: '' }), '请输入设备UUID'],
    ['address of spaces', kelmira({ targetAddress: '   ' }), '请检查目标地址格式'],
    ['bare host name', kelmira({ targetAddress: 'example.test' }), '请检查目标地址格式'],
    ['relative path', kelmira({ targetAddress: '/api' }), '请检查目标地址格式'],
    ['host and port without a scheme', kelmira({ targetAddress: 'localhost:8080' }), '请检查目标地址格式'],
    ['opaque path', kelmira({ targetAddress: 'mailto:someone@example.test' }), '请检查目标地址格式'],
    ['bad port', kelmira({ targetAddress: 'http://127.0.0.1:99999' }), '请检查目标地址格式'],
    ['misspelt scheme', kelmira({ targetAddress: 'htp:/bad address' }), '请检查目标地址格式'],
    ['scheme other than http(s)', kelmira({ targetAddress: 'ftp://example.test' }), '请检查目标地址格式'],
    ['no slashes after the scheme', kelmira({ targetAddress: 'http:example.test' }), '请检查目标地址格式'],
    ['one slash after the scheme', kelmira({ targetAddress: 'https:/example.test' }), '请检查目标地址格式'],
    ['no host', kelmira({ targetAddress: 'http:///api' }), '请检查目标地址格式'],
  ])('%s fails with %s', (_, state, error) => {
    expect(planLookup(state)).toEqual({ error })
  })
})
