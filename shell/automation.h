#pragma once
// WebKit's automation, so that a WebDriver client can drive the real window through
// WebKitWebDriver. The driver starts the program with the switch --automation first and the
// address of its inspector link in WEBKIT_INSPECTOR_SERVER; only then is the switch taken, and
// only then is automation allowed. Started any other way the program knows no such switch, and
// nothing can automate its window.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessivane::shell {

// Takes --automation off the front of the arguments (program path first) when the program was
// started by WebKitWebDriver, and says whether it was.
bool TakeAutomationSwitch(std::vector<const char*>& argv);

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
