#pragma once
// A way for the page to ask the program something: a WebKit script message handler with replies
// on one web view. The page posts a request as text and gets a promise of the reply, which the
// channel's handler gives as JSON text (the page receives it as an object) or as an error.
// Requests are answered only while the view shows the application's own page: from any other
// origin, as for a request that is not text, the page gets an error and the log a warning.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "shell/shell.h"

namespace tessivane::shell {

class PageChannel {
 public:
  // `pageAddress` is the address the view was opened on; its origin is the only one served.
  static std::unique_ptr<PageChannel> Attach(WebKitWebView* view, const std::string& pageAddress,
                                             const PageChannelOptions& options, log::Logger& log);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

 private:
  PageChannel(WebKitWebView* view, std::string pageOrigin, const PageChannelOptions& options,
              log::Logger& log);
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  void Refuse(WebKitScriptMessageReply* reply, const std::string& why);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::string pageOrigin_;
  PageChannelOptions options_;
  log::Logger& log_;
};

// "scheme://host:port" of an absolute address, empty for anything else.
std::string OriginOf(const std::string& address);

}  // namespace tessivane::shell
