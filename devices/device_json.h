#pragma once
// Devices as JSON objects, the same in the device file and in the page's requests and replies:
// {"platform", the platform's account field (kPlatforms), "uuid", "name", "lastUsed"}; in the file
// also the device's saved "commands" and its "recent" sent messages. A message is
// {"destination", "headers": [{"name", "value"}], "contentType", "body"}; a command adds "name",
// a sent message "sentAt".

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

nlohmann::json KeyToJson(const DeviceKey& key);
nlohmann::json DeviceToJson(const Device& device);
// DeviceToJson plus the device's commands and sent messages, when it has any.
nlohmann::json DeviceEntryToJson(const Device& device);
nlohmann::json CommandToJson(const Command& command);
nlohmann::json SentMessageToJson(const SentMessage& sent);

// The key fields of `object`, checked: a known platform, the account field that platform uses
// and the UUID, each a non-empty string no longer than its limit. The error names the field.
Result<DeviceKey> KeyFromJson(const nlohmann::json& object);
// A key plus "name" (a string) and "lastUsed" (an integer), and "commands" and "recent" when there.
Result<Device> DeviceFromJson(const nlohmann::json& object);
// A message whose destination and headers are fit for a STOMP frame: no line breaks, no colon in a
// header's name; the content type one the page offers.
Result<Message> MessageFromJson(const nlohmann::json& object);
Result<Command> CommandFromJson(const nlohmann::json& object);

// Longest accepted values, in bytes.
inline constexpr std::size_t kMaxAccountBytes = 2048;
inline constexpr std::size_t kMaxUuidBytes = 256;
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxDestinationBytes = 1024;
inline constexpr std::size_t kMaxHeaders = 32;
inline constexpr std::size_t kMaxHeaderValueBytes = 4096;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// Reads the string field `name` of `object`: missing, not a string, empty, longer than `limit`
// bytes or holding a NUL character is an error that names the field.
Result<std::string> StringField(const nlohmann::json& object, const char* name, std::size_t limit,
                                bool mayBeEmpty = false);

}  // namespace tessivane::devices
