#pragma once
// WebKit's automation, so that a WebDriver client can drive the real window through
// WebKitWebDriver. The driver starts the program with the switch --automation first and the
// address of its inspector link in WEBKIT_INSPECTOR_SERVER; only then is the switch taken, and
// only then is automation allowed. Started any other way the program knows no such switch.
// Whoever can start the program through the driver can drive its page, secrets included.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::shell {

// Takes --automation off the front of the arguments (program path first) when the program was
// started by WebKitWebDriver with its inspector link on a loopback address, and says whether it
// was. Otherwise the inspector variables leave the environment, so that WebKit opens no inspector
// link; the HTTP inspector's variable goes in any case.
bool TakeAutomationSwitch(std::vector<const char*>& argv);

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
