/*
 * Carries a request from the page to a handler and the handler's answer back. A message the page
 * posts to its own window is picked up by the injected relay, which passes the text to OnMessage.
 * That checks the origin, and Dispatch picks a handler by kind, parsing the whole text only when
 * no text handler takes it. The handler gets a PageReply that keeps the WebKit reply open until it
 * is called, and the relay then posts the outcome back under the request's id.
 */
#include "shell/page_channel.h"

#include <optional>
#include <utility>

#include "shell/main_context_ref.h"
#include "shell/page_contract.h"

namespace tessivane::shell {
namespace {

// Keeps what a reply needs until the handler answers, however many copies of it are made, on
// whichever thread the last of them goes.
class PendingReply {
 public:
  // Takes references of its own, since the reply has to outlive the signal emission that delivered
  // it. MainContextRef remembers the constructing thread, so this has to run on the main one.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply), UnrefReply),
        context_(g_object_ref(context), g_object_unref) {}

  // Touches the WebKit objects directly: only their release is moved to the main context, not this
  // call, so it belongs on the main thread. An error rejects the relay's promise. A success is
  // parsed in the context the request came from, so the text {"n":1} arrives as an object, not as
  // a string.
  void Answer(const Result<std::string>& answer) {
    auto* reply = static_cast<WebKitScriptMessageReply*>(reply_.get());
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply, answer.error().message().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(JSC_CONTEXT(context_.get()), answer->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

 private:
  static void UnrefReply(gpointer reply) {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
  }

  MainContextRef reply_;
  MainContextRef context_;
};

// The handler's way to answer `reply`, now or later.
PageReply AnswerTo(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Shared because a PendingReply cannot be copied while the closure around it can: every copy
  // leads to the same reply, and the last one to go releases it.
  return [pending = std::make_shared<PendingReply>(reply, context)](Result<std::string> answer) {
    pending->Answer(answer);
  };
}

// The relay in the page's top frame, in the handler's script world (see page_contract.h). It checks
// a request's size and characters before anything is copied out of the web process.
std::string RelayScript() {
  // Dumped as JSON, these become literals of the script, with quoting and escaping done by the
  // library.
  const nlohmann::json names = {
      {"channel", contract::kChannel},
      {"presence", contract::kPresenceAttribute},
      {"limit", contract::kMaxRequestChars},
  };
  // Requests and answers travel as messages on the same window. The prefix test tells them apart:
  // an answer has "reply" where a request has "request", so the relay ignores its own posts. The
  // presence attribute is set only after the listener is in place, so a page that sees it can post
  // at once; at document start the root element may not exist yet, hence the observer.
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

// Three bytes per UTF-16 unit is the most UTF-8 needs: "中" is one unit and three bytes, while a
// surrogate pair is two units and four bytes. Text within the relay's limit therefore passes here
// too.
Status CheckRequestText(std::string_view text) {
  if (text.size() > contract::kMaxRequestChars * 3) {  // UTF-8 of that many UTF-16 characters
    return Error("a page request is too long");
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error("a page request holds a NUL character");
  }
  return Status::Ok();
}

// Reads a JSON text as far as the string value of the top object's member "kind", and stops
// there or at the first sign that there is none: a value other than an object at the top, a kind
// that is not a string, the top object's end, or a syntax error.
class KindReader final : public nlohmann::json::json_sax_t {
 public:
  std::optional<std::string> kind;

  // Returning false from any of these callbacks ends the parse, which is how the reader stops
  // early.
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool string(string_t& value) override {
    if (!AtKind()) return Value();
    kind = std::move(value);
    return false;
  }
  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override { return depth_ > 0 && Open(); }
  // False once the top object closes, so text after it is not read.
  bool end_object() override { return --depth_ > 0; }
  bool end_array() override { return --depth_ > 0; }
  bool key(string_t& name) override {
    // Set anew at each key, so a nested "kind" does not count. In {"a":{"kind":"x"},"kind":"save"}
    // the first is met at depth 2 and leaves this false; the second, at depth 1, makes "save" the
    // result.
    atKindKey_ = depth_ == 1 && name == "kind";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool AtKind() const { return depth_ == 1 && atKindKey_; }
  bool Value() const { return depth_ > 0 && !AtKind(); }
  bool Open() {
    if (AtKind()) return false;
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool atKindKey_ = false;
};

}  // namespace

std::optional<std::string> PeekPageRequestKind(std::string_view text) {
  KindReader reader;
  // The result is ignored because finding the kind also ends the parse with false; only
  // reader.kind tells the outcomes apart.
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  return reader.kind;
}

Result<nlohmann::json> ReadPageRequest(std::string_view text) {
  if (Status checked = CheckRequestText(text); !checked) return checked.error();
  // With exceptions turned off, a syntax error yields a discarded value, which has to be tested
  // before the type.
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
                                                         PageTextHandlers textHandlers,
                                                         log::Logger& log) {
  // Both maps are checked before anything is connected, so a failed Attach leaves the view as it
  // was.
  for (const auto& [kind, handler] : handlers) {
    if (!contract::IsRequestKind(kind)) {
      return Error("the page contract lists no request kind " + kind);
    }
  }
  for (const auto& [kind, handler] : textHandlers) {
    // A kind may not be in both maps: Dispatch looks among the text handlers first, which would
    // shadow the other one.
    if (!contract::IsRequestKind(kind) || handlers.contains(kind)) {
      return Error("the page contract lists no request kind " + kind + " to take as text");
    }
  }
  return std::unique_ptr<PageChannel>(new PageChannel(
      view, OriginOf(pageAddress), std::move(handlers), std::move(textHandlers), log));
}

PageChannel::PageChannel(WebKitWebView* view, std::string pageOrigin, PageRequestHandlers handlers,
                         PageTextHandlers textHandlers, log::Logger& log)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(webkit_web_view_get_user_content_manager(view)),
      pageOrigin_(std::move(pageOrigin)),
      handlers_(std::move(handlers)),
      textHandlers_(std::move(textHandlers)),
      log_(log) {
  const std::string channel(contract::kChannel);
  const std::string signal = "script-message-with-reply-received::" + channel;
  // Connected before the handler is registered, so that no message arrives with nobody listening.
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(OnMessage), this);
  const std::string world(contract::kScriptWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(),
                                                                         world.c_str());
  // The relay runs in the world the handler is registered in, apart from the page's own scripts,
  // which share only the DOM and its events with it. No address lists are given, so it is injected
  // whatever the top frame loads; OnMessage does the filtering by origin.
  relay_ = webkit_user_script_new_for_world(
      RelayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay_);
}

PageChannel::~PageChannel() {
  // The view's reference goes last, since content_ is borrowed from the view and is used until
  // then.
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
  // Without the test for an empty origin, a page address that has none would match any shown
  // address that has none either.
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
  // The view points into `bytes`, which are released right after, so Dispatch hands on a copy or a
  // parsed value, not the view.
  channel->Dispatch(std::string_view(data, size), reply, jsc_value_get_context(message));
  g_bytes_unref(bytes);
  return TRUE;
}

void PageChannel::Dispatch(std::string_view text, WebKitScriptMessageReply* reply,
                           JSCContext* context) {
  // A kind taken as text is read no further here than its kind.
  if (const std::optional<std::string> kind = PeekPageRequestKind(text)) {
    if (const auto handler = textHandlers_.find(*kind); handler != textHandlers_.end()) {
      // This path skips ReadPageRequest, so size and NUL are checked here; whether the rest is
      // valid JSON is left to the handler.
      if (Status checked = CheckRequestText(text); !checked)
        return Refuse(reply, checked.error().message());
      return handler->second(std::string(text), AnswerTo(reply, context));
    }
  }
  // Text whose kind could not be peeked also lands here, and gets the error that fits it.
  Result<nlohmann::json> request = ReadPageRequest(text);
  if (!request) return Refuse(reply, request.error().message());
  const std::string& kind = (*request)["kind"].get_ref<const std::string&>();
  const auto handler = handlers_.find(kind);
  // The contract lists the kind, but Attach was given no handler for it.
  if (handler == handlers_.end()) return Refuse(reply, "nothing answers " + kind);
  handler->second(*request, AnswerTo(reply, context));
}

void PageChannel::Refuse(WebKitScriptMessageReply* reply, const std::string& why) {
  // The same words go to the log and the page. They are fixed texts or name a kind the contract
  // lists, so no other content of a request reaches the log.
  log_.Warning("Refused a page request: " + why);
  webkit_script_message_reply_return_error_message(reply, why.c_str());
}

}  // namespace tessivane::shell
