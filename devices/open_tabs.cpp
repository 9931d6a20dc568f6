/*
 * Turns the page's open tabs into JSON and back, and keeps them in a file between runs. Parsing
 * accepts the whole list or fails with an Error naming the first fault, so a caller never gets
 * half a list. OpenTabsFile puts the same two conversions around private_file::Read and Replace:
 * Load answers a failure with an empty list, while Save hands its error to the caller.
 */
#include "devices/open_tabs.h"

#include "common/private_file.h"
#include "devices/device_json.h"

namespace tessivane::devices {
namespace {

constexpr int kFileVersion = 1;

Result<OpenTab> OpenTabFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return Error("not an object");
  OpenTab tab;
  const auto device = object.find("device");
  if (device == object.end()) return Error("missing field device");
  // Null is a valid answer and leaves tab.device empty; only a missing field is refused.
  if (!device->is_null()) {
    Result<DeviceKey> key = KeyFromJson(*device);
    if (!key) return key.error().Wrap("device");
    tab.device = std::move(key).value();
  }
  const auto folded = object.find("folded");
  if (folded == object.end() || !folded->is_boolean()) {
    return Error("field folded is not true or false");
  }
  tab.folded = folded->get<bool>();
  return tab;
}

}  // namespace

nlohmann::json OpenTabsToJson(const OpenTabs& open) {
  nlohmann::json tabs = nlohmann::json::array();
  for (const OpenTab& tab : open.tabs) {
    // An empty device is written as null rather than left out, since OpenTabFromJson refuses a tab
    // without the field.
    tabs.push_back(
        {{"device", tab.device ? KeyToJson(*tab.device) : nullptr}, {"folded", tab.folded}});
  }
  return {{"tabs", std::move(tabs)}, {"selected", open.selected}};
}

Result<OpenTabs> OpenTabsFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return Error("not a JSON object");
  const auto tabs = object.find("tabs");
  if (tabs == object.end() || !tabs->is_array()) return Error("field tabs is not a list");
  if (tabs->size() > kMaxOpenTabs) {
    return Error("more than " + std::to_string(kMaxOpenTabs) + " tabs");
  }
  OpenTabs open;
  for (const nlohmann::json& entry : *tabs) {
    Result<OpenTab> tab = OpenTabFromJson(entry);
    if (!tab) {
      // Tabs count from 1 in the message: a fault in the first entry, with open.tabs still empty,
      // reads "tab 1: ...".
      return Error("tab " + std::to_string(open.tabs.size() + 1) + ": " + tab.error().message());
    }
    open.tabs.push_back(std::move(tab).value());
  }
  const auto selected = object.find("selected");
  // The parser stores -1 as signed and 1.0 as floating point, so both are refused here.
  if (selected == object.end() || !selected->is_number_unsigned()) {
    return Error("field selected is not a tab's index");
  }
  open.selected = selected->get<std::size_t>();
  // With no tabs the bound is 1, so just 0 passes; with three tabs, 0 to 2 pass.
  if (open.selected >= std::max<std::size_t>(open.tabs.size(), 1)) {
    return Error("field selected is not a tab's index");
  }
  return open;
}

OpenTabsFile::OpenTabsFile(const std::filesystem::path& folder, log::Logger& log)
    : file_(folder / kFileName), log_(log) {}

OpenTabs OpenTabsFile::Load() {
  using private_file::Contents;
  const Result<Contents> contents = private_file::Read(file_, kMaxFileBytes);
  std::string problem;
  if (!contents) {
    problem = contents.error().message();
  } else if (contents->state == Contents::State::kMissing) {
    // Nothing saved yet is no fault, so this returns ahead of the warning below.
    return {};
  } else if (contents->state != Contents::State::kRead) {
    problem = contents->reason;
  } else {
    // The last argument turns exceptions off: bad text gives a discarded value instead.
    const nlohmann::json document = nlohmann::json::parse(contents->text, nullptr, false);
    // The parser's own message would quote the file; its content stays out of the log.
    Result<OpenTabs> open = document.is_discarded() ? Result<OpenTabs>(Error("not valid JSON"))
                                                    : OpenTabsFromJson(document);
    if (open) return std::move(open).value();
    problem = open.error().message();
  }
  log_.Warning("The open tabs in " + file_.string() + " were not read (" + problem +
               "); the page opens one tab");
  return {};
}

Status OpenTabsFile::Save(const OpenTabs& open) {
  nlohmann::json document = OpenTabsToJson(open);
  // OpenTabsFromJson looks up just tabs and selected, so this extra field does not disturb a later
  // Load.
  document["version"] = kFileVersion;
  const Status saved = private_file::Replace(file_, document.dump(2) + "\n");
  if (!saved) return saved.error().Wrap("saving the open tabs");
  return Status::Ok();
}

}  // namespace tessivane::devices
