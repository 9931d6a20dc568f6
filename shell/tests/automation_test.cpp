#include "shell/automation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessivane::shell {
namespace {

TEST(AutomationTest, TheInspectorLinkIsOnLoopbackOnly) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:4444", true},
      {"127.3.2.1:1", true},
      {"[::1]:4444", true},
      {"::1:4444", true},
      {"localhost:80", true},
      {"0.0.0.0:4444", false},
      {"[::]:4444", false},
      {"10.0.0.5:4444", false},
      {"example.com:4444", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:44a", false},
      {"", false},
      {"128.0.0.1:4444", false},
      {"localhost.evil:1", false},
  };
  for (const auto& [address, loopback] : cases) {
    EXPECT_EQ(IsLoopbackInspectorAddress(address), loopback) << address;
  }
}

// The switch is taken only with the driver's link on loopback; the inspector variables are gone
// from the environment unless it was.
TEST(AutomationTest, TheSwitchNeedsTheDriversLoopbackLinkAndTheVariablesGoOtherwise) {
  const struct {
    const char* link;  // nullptr: not set
    const char* firstArgument;
    bool taken;
  } cases[] = {
      {"127.0.0.1:4444", "--automation", true},
      {"0.0.0.0:4444", "--automation", false},
      {nullptr, "--automation", false},
      {"127.0.0.1:4444", "-d", false},
  };
  for (const auto& [link, firstArgument, taken] : cases) {
    if (link != nullptr)
      setenv("WEBKIT_INSPECTOR_SERVER", link, 1);
    else
      unsetenv("WEBKIT_INSPECTOR_SERVER");
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:4445", 1);
    std::vector<const char*> argv = {"tessivane", firstArgument, "-l"};

    EXPECT_EQ(TakeAutomationSwitch(argv), taken) << (link ? link : "no link");
    EXPECT_EQ(argv.size(), taken ? 2u : 3u);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, taken);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
  }
  unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace
}  // namespace tessivane::shell
