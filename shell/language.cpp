#include "shell/language.h"

#include <cstdlib>
#include <string_view>

namespace tessivane::shell {
namespace {

// The page's language, as gettext names it.
constexpr const char* kPageLanguage = "zh_CN";
// The C locale with UTF-8 text: no language of its own, and one under which gettext reads LANGUAGE.
constexpr const char* kUtf8CLocale = "C.UTF-8";

std::string_view Value(const std::function<const char*(const char*)>& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr ? value : "";
}

bool IsLanguageNeutral(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.") ||
         locale.starts_with("POSIX.");
}

}  // namespace

std::vector<EnvironmentSetting> PageLanguageSettings(
    const std::function<const char*(const char*)>& lookup) {
  if (!Value(lookup, "LANGUAGE").empty()) return {};
  // The variable the messages' locale comes from; LANG where none is set.
  const char* source = "LANG";
  std::string_view messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = Value(lookup, name);
    if (!messages.empty()) {
      source = name;
      break;
    }
  }
  if (!IsLanguageNeutral(messages)) return {};
  std::vector<EnvironmentSetting> settings{{"LANGUAGE", kPageLanguage}};
  if (messages.empty() || messages == "C" || messages == "POSIX") {
    settings.push_back({source, kUtf8CLocale});
  }
  return settings;
}

void FollowPageLanguageWhereUnset() {
  for (const EnvironmentSetting& setting : PageLanguageSettings(std::getenv)) {
    setenv(setting.name.c_str(), setting.value.c_str(), 1);
  }
}

}  // namespace tessivane::shell
