#include "shell/page_channel.h"

#include <utility>

#include "shell/page_contract.h"

namespace tessivane::shell {
namespace {

// Keeps what a reply needs until the handler answers, however many copies of it are made.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void Answer(const Result<std::string>& answer) {
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, answer.error().message().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(context_, answer->c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The relay in the page's top frame, in the handler's script world (see page_contract.h). It checks
// a request's size and characters before anything is copied out of the web process.
std::string RelayScript() {
  const nlohmann::json names = {
      {"channel", contract::kChannel},
      {"presence", contract::kPresenceAttribute},
      {"limit", contract::kMaxRequestChars},
  };
  return "(() => {\n"
         "const names = " +
         names.dump() + ";\n" + R"js(
const handler = window.webkit.messageHandlers[names.channel];
const answer = (id, outcome) =>
  window.postMessage(JSON.stringify({ channel: names.channel, reply: id, ...outcome }), location.origin);
window.addEventListener('message', (event) => {
  if (!event.isTrusted || event.source !== window || typeof event.data !== 'string') return;
  if (!event.data.startsWith('{"channel":' + JSON.stringify(names.channel) + ',"request":')) return;
  let message;
  try { message = JSON.parse(event.data); } catch { return; }
  const { request: id, text } = message;
  if (typeof text !== 'string') return answer(id, { error: 'a page request is text' });
  if (text.length > names.limit) return answer(id, { error: 'a page request is longer than ' + names.limit + ' characters' });
  if (text.includes('\0')) return answer(id, { error: 'a page request holds a NUL character' });
  handler.postMessage(text).then((value) => answer(id, { value }),
                                 (error) => answer(id, { error: String(error?.message ?? error) }));
});
const mark = () => document.documentElement?.setAttribute(names.presence, '');
if (document.documentElement) mark();
else new MutationObserver((_, watcher) => { if (document.documentElement) { mark(); watcher.disconnect(); } })
  .observe(document, { childList: true });
})();
)js";
}

}  // namespace

Result<nlohmann::json> ReadPageRequest(std::string_view text) {
  if (text.size() > contract::kMaxRequestChars * 3) {  // UTF-8 of that many UTF-16 characters
    return Error("a page request is too long");
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error("a page request holds a NUL character");
  }
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded()) return Error("a page request is not valid JSON");
  if (!request.is_object()) return Error("a page request is not a JSON object");
  const auto kind = request.find("kind");
  if (kind == request.end() || !kind->is_string()) return Error("a page request has no kind");
  if (!contract::IsRequestKind(kind->get_ref<const std::string&>())) {
    return Error("unknown page request kind");
  }
  return request;
}

std::string OriginOf(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return "";
  std::string origin;
  if (g_uri_get_host(uri) != nullptr) {
    origin = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri);
    if (g_uri_get_port(uri) != -1) origin += ":" + std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return origin;
}

Result<std::unique_ptr<PageChannel>> PageChannel::Attach(WebKitWebView* view,
                                                         const std::string& pageAddress,
                                                         PageRequestHandlers handlers,
                                                         log::Logger& log) {
  for (const auto& [kind, handler] : handlers) {
    if (!contract::IsRequestKind(kind)) {
      return Error("the page contract lists no request kind " + kind);
    }
  }
  return std::unique_ptr<PageChannel>(
      new PageChannel(view, OriginOf(pageAddress), std::move(handlers), log));
}

PageChannel::PageChannel(WebKitWebView* view, std::string pageOrigin, PageRequestHandlers handlers,
                         log::Logger& log)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(webkit_web_view_get_user_content_manager(view)),
      pageOrigin_(std::move(pageOrigin)),
      handlers_(std::move(handlers)),
      log_(log) {
  const std::string channel(contract::kChannel);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(OnMessage), this);
  const std::string world(contract::kScriptWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(),
                                                                         world.c_str());
  relay_ = webkit_user_script_new_for_world(
      RelayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay_);
}

PageChannel::~PageChannel() {
  webkit_user_content_manager_remove_script(content_, relay_);
  webkit_user_script_unref(relay_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      content_, std::string(contract::kChannel).c_str(),
      std::string(contract::kScriptWorld).c_str());
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(view_);
}

gboolean PageChannel::OnMessage(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* channel = static_cast<PageChannel*>(self);
  // Only the relay in the top frame can post, and only the application's page is answered.
  const char* shown = webkit_web_view_get_uri(channel->view_);
  if (channel->pageOrigin_.empty() ||
      OriginOf(shown != nullptr ? shown : "") != channel->pageOrigin_) {
    channel->Refuse(reply, "this origin may not use the page channel");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    channel->Refuse(reply, "a page request is text");
    return TRUE;
  }
  // As bytes, so that a NUL inside cuts nothing off unseen.
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  Result<nlohmann::json> request = ReadPageRequest(std::string_view(data, size));
  g_bytes_unref(bytes);
  if (!request) {
    channel->Refuse(reply, request.error().message());
    return TRUE;
  }
  const std::string& kind = (*request)["kind"].get_ref<const std::string&>();
  const auto handler = channel->handlers_.find(kind);
  if (handler == channel->handlers_.end()) {
    channel->Refuse(reply, "nothing answers " + kind);
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  handler->second(*request, [pending](Result<std::string> answer) { pending->Answer(answer); });
  return TRUE;
}

void PageChannel::Refuse(WebKitScriptMessageReply* reply, const std::string& why) {
  log_.Warning("Refused a page request: " + why);
  webkit_script_message_reply_return_error_message(reply, why.c_str());
}

}  // namespace tessivane::shell
