#include "shell/navigation_policy.h"

#include "shell/page_channel.h"

namespace tessivane::shell {
namespace {

bool IsWebAddress(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

// A document the page made itself: its own blob: or any data: address. Shown in the view it would
// take the page's place, so it is saved instead.
bool IsPageDocument(const std::string& pageOrigin, std::string_view target) {
  return target.starts_with("data:") || target.starts_with("blob:" + pageOrigin + "/");
}

// Where a refused or handed-on navigation went, for the log: the scheme, and the origin of web
// addresses, never the path or query, which may carry tokens.
std::string Destination(const std::string& target) {
  const std::string origin = OriginOf(target);
  if (!origin.empty()) return origin;
  return target.substr(0, target.find(':'));
}

}  // namespace

NavigationVerdict JudgeNavigation(const std::string& pageOrigin, const NavigationRequest& request) {
  const std::string target(request.target);
  if (IsPageDocument(pageOrigin, target)) return NavigationVerdict::kDownload;
  if (!request.newWindow) {
    // The view's empty document, before the page and after a crash of its web process.
    if (target == "about:blank") return NavigationVerdict::kFollow;
    if (!pageOrigin.empty() && OriginOf(target) == pageOrigin) return NavigationVerdict::kFollow;
  }
  if (IsWebAddress(target) && OriginOf(target) != pageOrigin && request.userGesture) {
    return NavigationVerdict::kOpenOutside;
  }
  return NavigationVerdict::kRefuse;
}

std::unique_ptr<NavigationPolicy> NavigationPolicy::Install(WebKitWebView* view,
                                                            const std::string& pageAddress,
                                                            log::Logger& log) {
  return std::unique_ptr<NavigationPolicy>(new NavigationPolicy(view, OriginOf(pageAddress), log));
}

NavigationPolicy::NavigationPolicy(WebKitWebView* view, std::string pageOrigin, log::Logger& log)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), pageOrigin_(std::move(pageOrigin)), log_(log) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
}

NavigationPolicy::~NavigationPolicy() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

gboolean NavigationPolicy::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling shows or downloads them
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  const NavigationRequest request{
      .target = target,
      .newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  };
  auto* policy = static_cast<NavigationPolicy*>(self);
  policy->Carry(JudgeNavigation(policy->pageOrigin_, request), target, decision);
  return TRUE;
}

void NavigationPolicy::Carry(NavigationVerdict verdict, const std::string& target,
                             WebKitPolicyDecision* decision) {
  switch (verdict) {
    case NavigationVerdict::kFollow: webkit_policy_decision_use(decision); return;
    case NavigationVerdict::kDownload: webkit_policy_decision_download(decision); return;
    case NavigationVerdict::kOpenOutside: {
      webkit_policy_decision_ignore(decision);
      GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_));
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr,
                                  target.c_str(), GDK_CURRENT_TIME, &error)) {
        log_.Warning("Could not open " + Destination(target) +
                     " in the desktop's browser: " + error->message);
        g_error_free(error);
      }
      return;
    }
    case NavigationVerdict::kRefuse:
      webkit_policy_decision_ignore(decision);
      log_.Warning("Refused to leave the page for " + Destination(target));
      return;
  }
}

}  // namespace tessivane::shell
