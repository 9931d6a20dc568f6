#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace tessivane::shell {
namespace {

constexpr const char* kPage = "http://127.0.0.1:41234";

TEST(NavigationPolicyTest, KeepsTheWindowOnItsPage) {
  using enum NavigationVerdict;
  const struct {
    const char* target;
    bool newWindow;
    bool userGesture;
    NavigationVerdict verdict;
  } cases[] = {
      // The page itself, its redirect and the view's empty document.
      {"http://127.0.0.1:41234/resources/web/index.html", false, false, kFollow},
      {"http://127.0.0.1:41234/resources/web/", false, true, kFollow},
      {"about:blank", false, false, kFollow},
      // Documents the page made: saved, never shown in its place, whoever asked.
      {"blob:http://127.0.0.1:41234/5f0c6a1e-9d2b-4c4e-8f53-3f6f1b1f9a10", false, true, kDownload},
      {"blob:http://127.0.0.1:41234/5f0c6a1e-9d2b-4c4e-8f53-3f6f1b1f9a10", true, false, kDownload},
      {"data:text/plain,time%2Cvalue%0A", false, false, kDownload},
      {"data:text/html,<script>alert(1)</script>", true, true, kDownload},
      // Another page's object URL is not the page's document.
      {"blob:http://127.0.0.1:9/5f0c6a1e-9d2b-4c4e-8f53-3f6f1b1f9a10", false, true, kRefuse},
      // Links the user follows to other sites go to the desktop's browser...
      {"https://docs.example.com/stomp?x=1", true, true, kOpenOutside},
      {"http://192.168.1.20:8080/", false, true, kOpenOutside},
      // ...but the page never leaves, or opens windows, on its own.
      {"https://docs.example.com/stomp", true, false, kRefuse},
      {"http://127.0.0.1:9/elsewhere", false, false, kRefuse},
      {"http://127.0.0.1:41234/resources/web/", true, true, kRefuse},
      // Another port of the same host is another origin.
      {"http://127.0.0.1:41235/", false, false, kRefuse},
      // Nothing but the web's own schemes, gesture or not.
      {"file:///etc/passwd", false, true, kRefuse},
      {"javascript:alert(1)", false, true, kRefuse},
      {"ftp://example.com/", true, true, kRefuse},
      {"", false, true, kRefuse},
  };
  for (const auto& each : cases) {
    const NavigationRequest request{
        .target = each.target, .newWindow = each.newWindow, .userGesture = each.userGesture};
    EXPECT_EQ(JudgeNavigation(kPage, request), each.verdict)
        << each.target << (each.newWindow ? " in a new window" : "")
        << (each.userGesture ? " after a click" : "");
  }
}

TEST(NavigationPolicyTest, BeforeThePageIsKnownOnlyTheEmptyDocumentIsFollowed) {
  EXPECT_EQ(JudgeNavigation("", {.target = "about:blank"}), NavigationVerdict::kFollow);
  EXPECT_EQ(JudgeNavigation("", {.target = "http://127.0.0.1:41234/"}), NavigationVerdict::kRefuse);
}

}  // namespace
}  // namespace tessivane::shell
