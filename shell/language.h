#pragma once
// The language of what GTK and WebKit draw themselves (the save and open dialogs, the context
// menu). They follow the system's language; where none is set they would speak English beside a
// page in Simplified Chinese, so they follow the page's instead.

#include <functional>
#include <string>
#include <vector>

namespace tessivane::shell {

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

// What to set so that translations come in the page's language, given the environment as
// `lookup` reads it (null or empty for an unset variable): nothing where LANGUAGE names a language
// or the messages' locale (LC_ALL, else LC_MESSAGES, else LANG) is a real one. Otherwise LANGUAGE,
// and, where the messages' locale is the plain C one (under which gettext ignores LANGUAGE), the
// C locale in UTF-8 instead, in the variable the C locale came from (LANG where none is set).
std::vector<EnvironmentSetting> PageLanguageSettings(
    const std::function<const char*(const char*)>& lookup);

// Applies PageLanguageSettings to the process's environment, which WebKit's helper processes
// inherit. Runs before GTK starts and before any other thread does.
void FollowPageLanguageWhereUnset();

}  // namespace tessivane::shell
