#pragma once
// The page's requests about remembered devices, as JSON text:
//   {"verb": "list"}
//   {"verb": "save",       "device": KEY, "secret": "…"}   after a parameter test passed
//   {"verb": "remove",     "device": KEY}
//   {"verb": "rename",     "device": KEY, "name": "…"}
//   {"verb": "get-secret", "device": KEY}
// where KEY is {"platform", "address" (Kelmira) or "appId" (Orvessa), "uuid"}. Parsing checks
// everything a handler relies on; its errors never quote a value.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

enum class Verb { kList, kSave, kRemove, kRename, kGetSecret };

struct DeviceRequest {
  Verb verb = Verb::kList;
  DeviceKey key;       // all but list
  std::string secret;  // save: the user token or App Secret; empty when there is none
  std::string name;    // rename
};

inline constexpr std::size_t kMaxRequestBytes = 16 * 1024;
inline constexpr std::size_t kMaxSecretBytes = 4096;

Result<DeviceRequest> ParseDeviceRequest(std::string_view text);
// The fields of a request whose verb is already known (the page channel names it by the request's
// kind), from the request object.
Result<DeviceRequest> ReadDeviceRequest(Verb verb, const nlohmann::json& request);

}  // namespace tessivane::devices
