#include "shell/automation.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace tessivane::shell {
namespace {

constexpr std::string_view kAutomationSwitch = "--automation";
// Where WebKitWebDriver tells the program to open the inspector link it drives the window by.
constexpr const char* kDriverLinkVariable = "WEBKIT_INSPECTOR_SERVER";

}  // namespace

bool TakeAutomationSwitch(std::vector<const char*>& argv) {
  const char* link = std::getenv(kDriverLinkVariable);
  if (link == nullptr || *link == '\0' || argv.size() < 2) return false;
  if (argv[1] == nullptr || argv[1] != kAutomationSwitch) return false;
  argv.erase(argv.begin() + 1);
  return true;
}

std::unique_ptr<Automation> Automation::Allow(WebKitWebContext* context, std::string appName,
                                              std::function<WebKitWebView*()> view) {
  return std::unique_ptr<Automation>(new Automation(context, std::move(appName), std::move(view)));
}

Automation::Automation(WebKitWebContext* context, std::string appName,
                       std::function<WebKitWebView*()> view)
    : context_(context), appName_(std::move(appName)), view_(std::move(view)) {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(OnStarted), this);
}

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
