/*
 * Checks which inspector addresses count as loopback, and what becomes of the WebKit inspector
 * variables once automation is accepted or refused. Both tests walk a table; the second changes
 * the real process environment for each combination of link and flag, so it sets both variables
 * afresh before every check.
 */
#include "shell/automation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessivane::shell {
namespace {

TEST(AutomationTest, TheInspectorLinkIsOnLoopbackOnly) {
  // The port is needed and must be all digits. "::1:4444" passes without brackets, so the last
  // colon splits host from port. "localhost.evil" fails although it begins with an accepted name.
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

// The driver counts only with its link on loopback; the inspector variables are gone from the
// environment unless automation was accepted.
TEST(AutomationTest, TheDriverNeedsALoopbackLinkAndTheVariablesGoUnlessAutomated) {
  const struct {
    const char* link;  // nullptr: not set
    bool startedByDriver;
  } cases[] = {
      {"127.0.0.1:4444", true},
      {"0.0.0.0:4444", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& [link, startedByDriver] : cases) {
    for (const bool automation : {false, true}) {
      if (link != nullptr)
        setenv("WEBKIT_INSPECTOR_SERVER", link, 1);
      else
        unsetenv("WEBKIT_INSPECTOR_SERVER");
      setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:4445", 1);

      // Asked before the next call, which may unset the link this answer depends on.
      EXPECT_EQ(StartedByWebDriver(), startedByDriver) << (link ? link : "no link");
      CloseInspectorUnlessAutomated(automation);
      EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, automation && link != nullptr)
          << (link ? link : "no link") << " automation " << automation;
      // Expected to be gone for both values of the flag, unlike the link.
      EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    }
  }
  unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace
}  // namespace tessivane::shell
