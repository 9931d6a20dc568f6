#pragma once
// The page's requests about remembered devices, as JSON text:
//   {"verb": "list"}
//   {"verb": "save",       "device": KEY, "secret": "…"}   after a parameter test passed
//   {"verb": "remove",     "device": KEY}
//   {"verb": "rename",     "device": KEY, "name": "…"}
//   {"verb": "get-secret", "device": KEY}
//   {"verb": "commands",       "device": KEY}
//   {"verb": "save-command",   "device": KEY, "command": COMMAND}
//   {"verb": "rename-command", "device": KEY, "name": "…", "newName": "…"}
//   {"verb": "delete-command", "device": KEY, "name": "…"}
//   {"verb": "record-sent",    "device": KEY, "message": MESSAGE}
//   {"verb": "load-tabs"}
//   {"verb": "save-tabs", "tabs": [...], "selected": INDEX}   the page's open tabs (open_tabs.h)
// where KEY is {"platform", "address" (Kelmira) or "appId" (Orvessa), "uuid"}, MESSAGE
// {"destination", "headers": [{"name", "value"}], "contentType", "body"} and COMMAND a message with
// a "name". Parsing checks everything a handler relies on; its errors never quote a secret.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "devices/device.h"
#include "devices/open_tabs.h"

namespace tessivane::devices {

enum class Verb {
  kList,
  kSave,
  kRemove,
  kRename,
  kGetSecret,
  kCommands,
  kSaveCommand,
  kRenameCommand,
  kDeleteCommand,
  kRecordSent,
  kLoadTabs,
  kSaveTabs,
};

struct DeviceRequest {
  Verb verb = Verb::kList;
  DeviceKey key;        // all but list and the tabs' verbs
  std::string secret;   // save: the user token or App Secret; empty when there is none
  std::string name;     // rename; rename-command and delete-command: the command's
  std::string newName;  // rename-command
  Command command;      // save-command; record-sent: its message alone
  OpenTabs tabs;        // save-tabs
};

// Room for a command's largest body, escaped.
inline constexpr std::size_t kMaxRequestBytes = 512 * 1024;
inline constexpr std::size_t kMaxSecretBytes = 4096;

Result<DeviceRequest> ParseDeviceRequest(std::string_view text);
// The fields of a request whose verb is already known (the page channel names it by the request's
// kind), from the request object.
Result<DeviceRequest> ReadDeviceRequest(Verb verb, const nlohmann::json& request);

}  // namespace tessivane::devices
