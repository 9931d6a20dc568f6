/*
 * Converts devices, commands and sent messages to JSON and back. Writing cannot fail, while
 * reading checks each field and returns the first problem as an Error that names it.
 * DeviceFromJson reads the key, then both lists through ListField, whose elements all pass through
 * MessageFromJson and end in StringField. Commands and sent messages are flat objects: the
 * message's own fields with a name or a sentAt beside them.
 */
#include "devices/device_json.h"

#include <algorithm>

namespace tessivane::devices {
namespace {

constexpr const char* kContentTypes[] = {"application/json", "text/plain"};

nlohmann::json MessageToJson(const Message& message) {
  // Made an array explicitly: a default json value is null, which HeadersFromJson refuses as not
  // being a list.
  nlohmann::json headers = nlohmann::json::array();
  for (const Header& header : message.headers) {
    headers.push_back({{"name", header.name}, {"value", header.value}});
  }
  return {{"destination", message.destination},
          {"headers", std::move(headers)},
          {"contentType", message.contentType},
          {"body", message.body}};
}

// A field that goes into a frame's head as it is, where a line break would end it (StringField
// refuses a NUL already).
Result<std::string> FrameField(const nlohmann::json& object, const char* name, std::size_t limit,
                               bool mayBeEmpty, std::string_view forbidden) {
  // Type, length and NUL are checked first, so the search below runs on text that is already
  // bounded.
  Result<std::string> text = StringField(object, name, limit, mayBeEmpty);
  if (!text) return text;
  if (text->find_first_of(forbidden) != std::string::npos) {
    return Error(std::string("field ") + name + " holds a line break" +
                 (forbidden.find(':') != std::string_view::npos ? " or a colon" : ""));
  }
  return text;
}

constexpr std::string_view kLineBreaks = "\r\n";
// A colon ends the name in a header line, so names may not hold one. Values may, since only the
// first colon separates.
constexpr std::string_view kLineBreaksAndColon = "\r\n:";

Result<std::vector<Header>> HeadersFromJson(const nlohmann::json& object) {
  std::vector<Header> headers;
  const auto found = object.find("headers");
  // A message without the field has no headers. A field that is present but null is refused by the
  // next check.
  if (found == object.end()) return headers;
  if (!found->is_array()) return Error("field headers is not a list");
  if (found->size() > kMaxHeaders) {
    return Error("more than " + std::to_string(kMaxHeaders) + " headers");
  }
  for (const nlohmann::json& row : *found) {
    if (!row.is_object()) return Error("a header is not an object");
    Result<std::string> name = FrameField(row, "name", kMaxNameBytes, false, kLineBreaksAndColon);
    if (!name) return Error("header: " + name.error().message());
    Result<std::string> value = FrameField(row, "value", kMaxHeaderValueBytes, true, kLineBreaks);
    // The name has passed its checks by now, so the error can quote it.
    if (!value) return Error("header " + *name + ": " + value.error().message());
    headers.push_back({std::move(name).value(), std::move(value).value()});
  }
  return headers;
}

Result<SentMessage> SentMessageFromJson(const nlohmann::json& object) {
  Result<Message> message = MessageFromJson(object);
  if (!message) return message.error();
  // MessageFromJson has already refused anything but an object. A fraction or a quoted number is
  // refused below, not converted.
  const auto sentAt = object.find("sentAt");
  if (sentAt == object.end() || !sentAt->is_number_integer()) {
    return Error("field sentAt is not an integer");
  }
  return SentMessage{std::move(message).value(), sentAt->get<std::int64_t>()};
}

// The list under `name`, each element read by `read`; a missing list is an empty one.
template <typename T, typename Read>
Result<std::vector<T>> ListField(const nlohmann::json& object, const char* name, Read read) {
  std::vector<T> items;
  const auto found = object.find(name);
  if (found == object.end()) return items;
  if (!found->is_array()) return Error(std::string("field ") + name + " is not a list");
  for (const nlohmann::json& element : *found) {
    Result<T> item = read(element);
    if (!item) {
      // Positions count from 1, and items holds the elements read so far: if the third command
      // lacks a name, the error is "commands 3: missing field name". One bad element refuses the
      // whole list.
      return Error(std::string(name) + " " + std::to_string(items.size() + 1) + ": " +
                   item.error().message());
    }
    items.push_back(std::move(item).value());
  }
  return items;
}

}  // namespace

nlohmann::json KeyToJson(const DeviceKey& key) {
  nlohmann::json object = {{"platform", key.platform}, {"uuid", key.uuid}};
  // Keys are made from JSON only for known platforms (KeyFromJson), so the platform is found.
  if (const Platform* platform = FindPlatform(key.platform)) {
    // The account is stored under the platform's own field name, "appId" for orvessa and "address"
    // for kelmira. KeyFromJson reads it by the same table, so the two must change together.
    object[std::string(platform->accountField)] = key.account;
  }
  return object;
}

// Leaves out commands and history; DeviceEntryToJson adds them.
nlohmann::json DeviceToJson(const Device& device) {
  nlohmann::json object = KeyToJson(device.key);
  object["name"] = device.name;
  object["lastUsed"] = device.lastUsedMs;
  return object;
}

nlohmann::json DeviceEntryToJson(const Device& device) {
  nlohmann::json object = DeviceToJson(device);
  // Empty lists are not written. ListField reads a missing list as an empty one, so nothing is
  // lost on the way back.
  if (!device.commands.empty()) {
    object["commands"] = nlohmann::json::array();
    for (const Command& command : device.commands)
      object["commands"].push_back(CommandToJson(command));
  }
  if (!device.recent.empty()) {
    object["recent"] = nlohmann::json::array();
    for (const SentMessage& sent : device.recent)
      object["recent"].push_back(SentMessageToJson(sent));
  }
  return object;
}

nlohmann::json CommandToJson(const Command& command) {
  nlohmann::json object = MessageToJson(command.message);
  object["name"] = command.name;
  return object;
}

nlohmann::json SentMessageToJson(const SentMessage& sent) {
  nlohmann::json object = MessageToJson(sent.message);
  object["sentAt"] = sent.sentAtMs;
  return object;
}

Result<std::string> StringField(const nlohmann::json& object, const char* name, std::size_t limit,
                                bool mayBeEmpty) {
  const auto found = object.find(name);
  if (found == object.end()) return Error(std::string("missing field ") + name);
  if (!found->is_string()) return Error(std::string("field ") + name + " is not a string");
  // get_ref gives a reference without copying and throws on another type, so the string check must
  // come first.
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() && !mayBeEmpty) return Error(std::string("field ") + name + " is empty");
  // The limit counts bytes, not characters, and text of exactly that length passes: "设备" needs a
  // limit of at least 6.
  if (text.size() > limit) {
    return Error(std::string("field ") + name + " is longer than " + std::to_string(limit) +
                 " bytes");
  }
  // The keyring and the file take text up to the first NUL: the rest would be lost unseen.
  if (text.find('\0') != std::string::npos) {
    return Error(std::string("field ") + name + " holds a NUL character");
  }
  return text;
}

Result<DeviceKey> KeyFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return Error("a device is not an object");
  // The platform is read first because it decides which field holds the account.
  Result<std::string> platform = StringField(object, "platform", 16);
  if (!platform) return platform.error();
  const Platform* known = FindPlatform(*platform);
  if (!known) return Error("unknown platform " + *platform);
  Result<std::string> account =
      StringField(object, std::string(known->accountField).c_str(), kMaxAccountBytes);
  if (!account) return account.error();
  Result<std::string> uuid = StringField(object, "uuid", kMaxUuidBytes);
  if (!uuid) return uuid.error();
  return DeviceKey{*platform, *account, *uuid};
}

Result<Device> DeviceFromJson(const nlohmann::json& object) {
  Result<DeviceKey> key = KeyFromJson(object);
  if (!key) return key.error();
  Result<std::string> name = StringField(object, "name", kMaxNameBytes);
  if (!name) return name.error();
  const auto lastUsed = object.find("lastUsed");
  if (lastUsed == object.end() || !lastUsed->is_number_integer()) {
    return Error("field lastUsed is not an integer");
  }
  Result<std::vector<Command>> commands = ListField<Command>(object, "commands", CommandFromJson);
  if (!commands) return commands.error();
  Result<std::vector<SentMessage>> recent =
      ListField<SentMessage>(object, "recent", SentMessageFromJson);
  if (!recent) return recent.error();
  // A history that is too long is cut, not refused. The newest come first, so of 25 entries the 5
  // oldest go. All of them were checked before the cut, so a bad entry among those 5 still refuses
  // the device.
  if (recent->size() > kRecentCapacity) recent->resize(kRecentCapacity);
  return Device{*key, *name, lastUsed->get<std::int64_t>(), std::move(commands).value(),
                std::move(recent).value()};
}

Result<Message> MessageFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return Error("a message is not an object");
  // The destination becomes a line of the frame's head and may hold no line break, though a colon
  // is allowed.
  Result<std::string> destination =
      FrameField(object, "destination", kMaxDestinationBytes, false, kLineBreaks);
  if (!destination) return destination.error();
  Result<std::vector<Header>> headers = HeadersFromJson(object);
  if (!headers) return headers.error();
  Result<std::string> contentType = StringField(object, "contentType", 64);
  if (!contentType) return contentType.error();
  // Only an exact match passes, so a parameter such as a charset is refused, and no separate check
  // for line breaks is needed.
  if (std::find(std::begin(kContentTypes), std::end(kContentTypes), *contentType) ==
      std::end(kContentTypes)) {
    return Error("unknown content type " + *contentType);
  }
  // The body follows the head, so line breaks are allowed in it, and it may be empty, but a NUL is
  // still refused.
  Result<std::string> body = StringField(object, "body", kMaxBodyBytes, true);
  if (!body) return body.error();
  return Message{std::move(destination).value(), std::move(headers).value(),
                 std::move(contentType).value(), std::move(body).value()};
}

Result<Command> CommandFromJson(const nlohmann::json& object) {
  Result<Message> message = MessageFromJson(object);
  if (!message) return message.error();
  // Read with StringField, not FrameField: a command's name may hold colons and line breaks.
  Result<std::string> name = StringField(object, "name", kMaxNameBytes);
  if (!name) return name.error();
  return Command{std::move(name).value(), std::move(message).value()};
}

}  // namespace tessivane::devices
