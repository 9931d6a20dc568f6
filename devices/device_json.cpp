#include "devices/device_json.h"

namespace tessivane::devices {

const char* AccountField(const std::string& platform) {
  return platform == "kelmira" ? "address" : "appId";
}

nlohmann::json KeyToJson(const DeviceKey& key) {
  return {
      {"platform", key.platform}, {AccountField(key.platform), key.account}, {"uuid", key.uuid}};
}

nlohmann::json DeviceToJson(const Device& device) {
  nlohmann::json object = KeyToJson(device.key);
  object["name"] = device.name;
  object["lastUsed"] = device.lastUsedMs;
  return object;
}

Result<std::string> StringField(const nlohmann::json& object, const char* name, std::size_t limit,
                                bool mayBeEmpty) {
  const auto found = object.find(name);
  if (found == object.end()) return Error(std::string("missing field ") + name);
  if (!found->is_string()) return Error(std::string("field ") + name + " is not a string");
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() && !mayBeEmpty) return Error(std::string("field ") + name + " is empty");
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
  Result<std::string> platform = StringField(object, "platform", 16);
  if (!platform) return platform.error();
  if (!IsKnownPlatform(*platform)) return Error("unknown platform " + *platform);
  Result<std::string> account = StringField(object, AccountField(*platform), kMaxAccountBytes);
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
  return Device{*key, *name, lastUsed->get<std::int64_t>()};
}

}  // namespace tessivane::devices
