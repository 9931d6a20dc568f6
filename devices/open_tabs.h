#pragma once
// The device tabs the page had open when it last saved them, in tabs.json beside devices.json, so
// that the desktop window opens them again: in order, each tab's remembered device (its key, or
// none for a tab that showed no remembered device) and whether its settings card was folded, and
// which tab was selected. As JSON, the same in the file and in the page's requests and replies:
//   {"tabs": [{"device": KEY or null, "folded": true | false}], "selected": INDEX}
// with KEY as in device_json.h; the file adds "version". The file holds no secret.
//
// The file is one of the user's private files (common/private_file.h): read without blocking or
// following a link, replaced atomically. One that is missing, cannot be read or holds anything
// else is no tabs at all (a warning in the log for the last two): the page then opens one tab.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

struct OpenTab {
  std::optional<DeviceKey> device;
  bool folded = false;
  bool operator==(const OpenTab&) const = default;
};

struct OpenTabs {
  std::vector<OpenTab> tabs;
  std::size_t selected = 0;  // an index into tabs; 0 when there are none
  bool operator==(const OpenTabs&) const = default;
};

// The page opens no more tabs than this at once.
inline constexpr std::size_t kMaxOpenTabs = 8;

nlohmann::json OpenTabsToJson(const OpenTabs& open);
// The tabs and selection in `object`, checked: at most kMaxOpenTabs, each a known device key or
// null and a boolean, and the selection one of them. The error names what is wrong.
Result<OpenTabs> OpenTabsFromJson(const nlohmann::json& object);

class OpenTabsFile {
 public:
  static constexpr const char* kFileName = "tabs.json";
  // Far more than kMaxOpenTabs keys need; a larger file is not one this program wrote.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  OpenTabsFile(const std::filesystem::path& folder, log::Logger& log);

  // The tabs the file holds; none when it is missing or not usable (a warning in the log).
  OpenTabs Load();
  // Replaces the file with `open`, making its folder when needed.
  Status Save(const OpenTabs& open);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  log::Logger& log_;
};

}  // namespace tessivane::devices
