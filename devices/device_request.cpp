/*
 * Turns a page request into a checked DeviceRequest, or into an error. Text goes through
 * ParseDeviceRequest, which bounds it, parses it and finds the verb; a caller that already knows
 * the verb starts at ReadDeviceRequest, where both ways meet. There the verb alone decides which
 * fields are read, and fields it does not use are neither checked nor copied. Reading stops at the
 * first bad field, so a caller gets a complete request or an error.
 */
#include "devices/device_request.h"

#include <algorithm>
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
    {"commands", Verb::kCommands},
    {"save-command", Verb::kSaveCommand},
    {"rename-command", Verb::kRenameCommand},
    {"delete-command", Verb::kDeleteCommand},
    {"record-sent", Verb::kRecordSent},
    {"load-tabs", Verb::kLoadTabs},
    {"save-tabs", Verb::kSaveTabs},
};

// The object under `name`, read by `read`; its errors name the field.
template <typename T, typename Read>
Result<T> ObjectField(const nlohmann::json& document, const char* name, Read read) {
  // On a value that is not an object, find gives end(), so a document ReadDeviceRequest was handed
  // unchecked ends here as a missing field.
  const auto found = document.find(name);
  if (found == document.end()) return Error(std::string("missing field ") + name);
  Result<T> value = read(*found);
  if (!value) return value.error().Wrap(name);
  return value;
}

std::optional<Verb> VerbNamed(std::string_view name) {
  for (const auto& [text, verb] : kVerbs) {
    if (text == name) return verb;
  }
  return std::nullopt;
}

}  // namespace

Result<DeviceRequest> ParseDeviceRequest(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse; exactly 524288 bytes still pass.
  if (text.size() > kMaxRequestBytes) {
    return Error("request is longer than " + std::to_string(kMaxRequestBytes) + " bytes");
  }
  // The false turns exceptions off: malformed text gives a discarded value instead of a throw.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return Error("request is not valid JSON");
  if (!document.is_object()) return Error("request is not a JSON object");

  // The longest verb has 14 characters; the limit of 32 also keeps the name quoted in the error
  // below short.
  Result<std::string> verbName = StringField(document, "verb", 32);
  if (!verbName) return verbName.error();
  const std::optional<Verb> verb = VerbNamed(*verbName);
  if (!verb) return Error("unknown verb " + *verbName);
  return ReadDeviceRequest(*verb, document);
}

Result<DeviceRequest> ReadDeviceRequest(Verb verb, const nlohmann::json& document) {
  DeviceRequest request;
  request.verb = verb;
  // These two carry no fields and save-tabs has no device, so all three must return before the key
  // is demanded.
  if (request.verb == Verb::kList || request.verb == Verb::kLoadTabs) return request;
  if (request.verb == Verb::kSaveTabs) {
    Result<OpenTabs> tabs = OpenTabsFromJson(document);
    if (!tabs) return tabs.error();
    request.tabs = std::move(tabs).value();
    return request;
  }

  Result<DeviceKey> key = ObjectField<DeviceKey>(document, "device", KeyFromJson);
  if (!key) return key.error();
  request.key = std::move(key).value();

  if (request.verb == Verb::kSave) {
    // The true lets the secret be empty, but the field itself must still be there.
    Result<std::string> secret = StringField(document, "secret", kMaxSecretBytes, true);
    if (!secret) return secret.error();
    request.secret = std::move(secret).value();
  }
  // save-command is not among these, since its name comes inside the command object.
  const Verb named[] = {Verb::kRename, Verb::kRenameCommand, Verb::kDeleteCommand};
  if (std::find(std::begin(named), std::end(named), request.verb) != std::end(named)) {
    Result<std::string> name = StringField(document, "name", kMaxNameBytes);
    if (!name) return name.error();
    request.name = std::move(name).value();
  }
  if (request.verb == Verb::kRenameCommand) {
    Result<std::string> newName = StringField(document, "newName", kMaxNameBytes);
    if (!newName) return newName.error();
    request.newName = std::move(newName).value();
  }
  if (request.verb == Verb::kSaveCommand) {
    Result<Command> command = ObjectField<Command>(document, "command", CommandFromJson);
    if (!command) return command.error();
    request.command = std::move(command).value();
  }
  if (request.verb == Verb::kRecordSent) {
    Result<Message> message = ObjectField<Message>(document, "message", MessageFromJson);
    if (!message) return message.error();
    request.command.message = std::move(message).value();
  }
  return request;
}

}  // namespace tessivane::devices
