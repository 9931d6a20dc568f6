#pragma once
// The page channel: the one way the page asks the program something (page_contract.h). A WebKit
// script message handler with replies on the window's view, reached through a relay in the page's
// top frame only, takes each request, checks it and hands
// it to the handler of its kind, which answers with JSON text (the page receives it as a value) or
// an error. A kind with a text handler gets its request unparsed (see PageTextHandler). Requests
// are answered only while the view shows the application's own page: from any other origin, as for
// a request that is not a JSON object of a known kind, the page gets an error and the log a
// warning.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tessivane::shell {

class PageChannel {
 public:
  // `pageAddress` is the address the view was opened on; its origin is the only one served.
  // Fails when a handler is given for a kind the contract does not list.
  static Result<std::unique_ptr<PageChannel>> Attach(WebKitWebView* view,
                                                     const std::string& pageAddress,
                                                     PageRequestHandlers handlers,
                                                     PageTextHandlers textHandlers,
                                                     log::Logger& log);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

 private:
  PageChannel(WebKitWebView* view, std::string pageOrigin, PageRequestHandlers handlers,
              PageTextHandlers textHandlers, log::Logger& log);
  void Dispatch(std::string_view text, WebKitScriptMessageReply* reply, JSCContext* context);
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  void Refuse(WebKitScriptMessageReply* reply, const std::string& why);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  WebKitUserScript* relay_ = nullptr;
  std::string pageOrigin_;
  PageRequestHandlers handlers_;
  PageTextHandlers textHandlers_;
  log::Logger& log_;
};

// The request in `text`, checked: no NUL character, not too long, a JSON object whose "kind" the
// contract lists. The errors never quote the text.
Result<nlohmann::json> ReadPageRequest(std::string_view text);

// The kind of the request in `text` when the text opens a JSON object whose member "kind" is a
// string, read no further than that member (the page writes it first, so this reads a few bytes
// of a large request); nothing otherwise. Nothing after the kind is checked.
std::optional<std::string> PeekPageRequestKind(std::string_view text);

// "scheme://host:port" of an absolute address, empty for anything else.
std::string OriginOf(const std::string& address);

}  // namespace tessivane::shell
