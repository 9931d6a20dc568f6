/*
 * Checks which environment settings PageLanguageSettings asks for, given the language variables
 * already set. Each case passes a map through a lookup function, so the cases need not touch the
 * process's own variables, and compares the returned name and value pairs in order.
 */
#include "shell/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessivane::shell {
namespace {

using Environment = std::map<std::string, std::string>;
using Settings = std::vector<EnvironmentSetting>;

Settings SettingsFor(const Environment& environment) {
  return PageLanguageSettings([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    // An absent variable gives null and one set to nothing gives "", so the two stay distinct. The
    // pointer leads into the map, which must stay unchanged while it is used.
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

TEST(PageLanguageTest, FollowsThePageOnlyWhereTheSystemNamesNoLanguage) {
  const EnvironmentSetting chinese{"LANGUAGE", "zh_CN"};
  struct Case {
    const char* name;
    Environment environment;
    Settings expected;
  };
  // An empty expected list means the user's choice stands. Otherwise the variable that decides is
  // the one replaced: with LC_ALL=C over LANG=de_DE.UTF-8, a new LANG would change nothing, so
  // LC_ALL becomes C.UTF-8.
  const Case cases[] = {
      {"nothing set", {}, {chinese, {"LANG", "C.UTF-8"}}},
      {"LANG=C", {{"LANG", "C"}}, {chinese, {"LANG", "C.UTF-8"}}},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, {chinese, {"LANG", "C.UTF-8"}}},
      {"LC_MESSAGES=C over a C.UTF-8 LANG",
       {{"LC_MESSAGES", "C"}, {"LANG", "C.UTF-8"}},
       {chinese, {"LC_MESSAGES", "C.UTF-8"}}},
      {"LC_ALL=C wins over LANG",
       {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}},
       {chinese, {"LC_ALL", "C.UTF-8"}}},
      {"empty variables count as unset",
       {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", ""}},
       {chinese, {"LANG", "C.UTF-8"}}},
      {"C.UTF-8 already lets LANGUAGE work", {{"LANG", "C.UTF-8"}}, {chinese}},
      {"a system language", {{"LANG", "de_DE.UTF-8"}}, {}},
      {"a messages language over a C LANG", {{"LANG", "C"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {}},
      {"LC_ALL names a language", {{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "C"}}, {}},
      {"LANGUAGE chosen by the user", {{"LANGUAGE", "en"}, {"LANG", "C"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsFor(c.environment), c.expected) << c.name;
}

}  // namespace
}  // namespace tessivane::shell
