#pragma once
// WebKit's automation, so that a WebDriver client can drive the real window through
// WebKitWebDriver. The driver starts the program with the switch --automation first and the
// address of its inspector link in WEBKIT_INSPECTOR_SERVER; only with that link on a loopback
// address is the switch taken (see startup/command_line.h), and only then is automation allowed.
// Whoever can start the program through the driver can drive its page, secrets included.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessivane::shell {

// Whether WebKitWebDriver started this program: it names its inspector link, on a loopback
// address, in the environment.
bool StartedByWebDriver();

// Unless automation was accepted, the driver's link variable leaves the environment, so that
// WebKit opens no inspector link; the HTTP inspector's variable goes in any case.
void CloseInspectorUnlessAutomated(bool automation);

// "host:port" with a loopback host: 127.0.0.0/8, ::1 (in brackets or not) or localhost.
bool IsLoopbackInspectorAddress(std::string_view address);

class Automation {
 public:
  // Allows automation on `context`; each session the driver starts gets the view that `view`
  // gives, the program's own window, rather than a new one.
  static std::unique_ptr<Automation> Allow(WebKitWebContext* context, std::string appName,
                                           std::function<WebKitWebView*()> view);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

 private:
  Automation(WebKitWebContext* context, std::string appName, std::function<WebKitWebView*()> view);
  static void OnStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* OnCreateWebView(WebKitAutomationSession*, gpointer self);

  WebKitWebContext* context_;
  std::string appName_;
  std::function<WebKitWebView*()> view_;
};

}  // namespace tessivane::shell
