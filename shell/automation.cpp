/*
 * Decides from the environment whether a WebDriver client started the program, and if so lets its
 * sessions drive the existing window. StartedByWebDriver has to be asked before
 * CloseInspectorUnlessAutomated, which may remove the variable it reads. After Allow, control
 * arrives through signals: the context announces a session, OnStarted names the application and
 * connects to that session, and OnCreateWebView then hands over the program's own view.
 */
#include "shell/automation.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tessivane::shell {
namespace {

// Where WebKitWebDriver tells the program to open the inspector link it drives the window by.
constexpr const char* kDriverLinkVariable = "WEBKIT_INSPECTOR_SERVER";
// WebKit lists the page as inspectable there, to any WebSocket client.
constexpr const char* kInspectorHttpVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";

}  // namespace

// Splits at the last colon, because an IPv6 host contains colons itself: both "[::1]:9222" and
// "::1:9222" give the host ::1. An empty or non-numeric port is refused.
bool IsLoopbackInspectorAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
  const std::string_view port = address.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool StartedByWebDriver() {
  const char* link = std::getenv(kDriverLinkVariable);
  // The null test must come first, since a string_view can't be built from a null pointer.
  return link != nullptr && IsLoopbackInspectorAddress(link);
}

void CloseInspectorUnlessAutomated(bool automation) {
  // WebKit reads these from the environment: nothing but the driver's own link may expose the
  // window.
  if (!automation) unsetenv(kDriverLinkVariable);
  unsetenv(kInspectorHttpVariable);
}

std::unique_ptr<Automation> Automation::Allow(WebKitWebContext* context, std::string appName,
                                              std::function<WebKitWebView*()> view) {
  // The constructor is private, so std::make_unique can't reach it.
  return std::unique_ptr<Automation>(new Automation(context, std::move(appName), std::move(view)));
}

// The context is stored without taking a reference, so it must outlive this object, whose
// destructor still uses it.
Automation::Automation(WebKitWebContext* context, std::string appName,
                       std::function<WebKitWebView*()> view)
    : context_(context), appName_(std::move(appName)), view_(std::move(view)) {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(OnStarted), this);
}

// The signal holds a bare pointer to this object; left connected, a later session would call
// OnStarted on freed memory.
Automation::~Automation() { g_signal_handlers_disconnect_by_data(context_, this); }

void Automation::OnStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  // The driver reports this as the session's browserName.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->appName_.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnCreateWebView), self);
}

WebKitWebView* Automation::OnCreateWebView(WebKitAutomationSession*, gpointer self) {
  return static_cast<Automation*>(self)->view_();
}

}  // namespace tessivane::shell
