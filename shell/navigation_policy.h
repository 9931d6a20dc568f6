#pragma once
// Keeps the window on its page: the view follows only navigations within the page's origin, never
// opens a window of its own, saves blob: and data: documents through the save dialog instead of
// showing them, and hands links to other web sites to the desktop's browser.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"

namespace tessivane::shell {

enum class NavigationVerdict {
  kFollow,       // the view goes there
  kDownload,     // the document is saved, as a download, and the page stays
  kOpenOutside,  // the desktop's browser opens it, and the page stays
  kRefuse,       // nothing happens
};

struct NavigationRequest {
  std::string_view target;   // the address asked for
  bool newWindow = false;    // the page asked for a window of its own (target=_blank, window.open)
  bool userGesture = false;  // a click or key press of the user's led to it
};

// What becomes of `request` while the view shows a page of `pageOrigin` ("scheme://host:port").
NavigationVerdict JudgeNavigation(const std::string& pageOrigin, const NavigationRequest& request);

class NavigationPolicy {
 public:
  // Judges every navigation of `view` from now on, for the page at `pageAddress`.
  static std::unique_ptr<NavigationPolicy> Install(WebKitWebView* view,
                                                   const std::string& pageAddress,
                                                   log::Logger& log);
  ~NavigationPolicy();
  NavigationPolicy(const NavigationPolicy&) = delete;
  NavigationPolicy& operator=(const NavigationPolicy&) = delete;

 private:
  NavigationPolicy(WebKitWebView* view, std::string pageOrigin, log::Logger& log);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  void Carry(NavigationVerdict verdict, const std::string& target, WebKitPolicyDecision* decision);

  WebKitWebView* view_;
  std::string pageOrigin_;
  log::Logger& log_;
};

}  // namespace tessivane::shell
