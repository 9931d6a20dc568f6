#include "devices/device_request.h"

#include <optional>
#include <utility>

#include "devices/device_json.h"

namespace tessivane::devices {
namespace {

constexpr std::pair<std::string_view, Verb> kVerbs[] = {
    {"list", Verb::kList},
    {"save", Verb::kSave},
    {"remove", Verb::kRemove},
    {"rename", Verb::kRename},
    {"get-secret", Verb::kGetSecret},
};

std::optional<Verb> VerbNamed(std::string_view name) {
  for (const auto& [text, verb] : kVerbs) {
    if (text == name) return verb;
  }
  return std::nullopt;
}

}  // namespace

Result<DeviceRequest> ParseDeviceRequest(std::string_view text) {
  if (text.size() > kMaxRequestBytes) {
    return Error("request is longer than " + std::to_string(kMaxRequestBytes) + " bytes");
  }
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return Error("request is not valid JSON");
  if (!document.is_object()) return Error("request is not a JSON object");

  Result<std::string> verbName = StringField(document, "verb", 32);
  if (!verbName) return verbName.error();
  const std::optional<Verb> verb = VerbNamed(*verbName);
  if (!verb) return Error("unknown verb " + *verbName);
  return ReadDeviceRequest(*verb, document);
}

Result<DeviceRequest> ReadDeviceRequest(Verb verb, const nlohmann::json& document) {
  DeviceRequest request;
  request.verb = verb;
  if (request.verb == Verb::kList) return request;

  const auto device = document.find("device");
  if (device == document.end()) return Error("missing field device");
  Result<DeviceKey> key = KeyFromJson(*device);
  if (!key) return key.error().Wrap("device: " + key.error().message());
  request.key = std::move(key).value();

  if (request.verb == Verb::kSave) {
    Result<std::string> secret = StringField(document, "secret", kMaxSecretBytes, true);
    if (!secret) return secret.error();
    request.secret = std::move(secret).value();
  }
  if (request.verb == Verb::kRename) {
    Result<std::string> name = StringField(document, "name", kMaxNameBytes);
    if (!name) return name.error();
    request.name = std::move(name).value();
  }
  return request;
}

}  // namespace tessivane::devices
