#include "shell/page_channel.h"

#include <utility>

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

}  // namespace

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

std::unique_ptr<PageChannel> PageChannel::Attach(WebKitWebView* view,
                                                 const std::string& pageAddress,
                                                 const PageChannelOptions& options,
                                                 log::Logger& log) {
  return std::unique_ptr<PageChannel>(new PageChannel(view, OriginOf(pageAddress), options, log));
}

PageChannel::PageChannel(WebKitWebView* view, std::string pageOrigin,
                         const PageChannelOptions& options, log::Logger& log)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(webkit_web_view_get_user_content_manager(view)),
      pageOrigin_(std::move(pageOrigin)),
      options_(options),
      log_(log) {
  const std::string signal = "script-message-with-reply-received::" + options_.name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(OnMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, options_.name.c_str(), nullptr);
}

PageChannel::~PageChannel() {
  webkit_user_content_manager_unregister_script_message_handler(content_, options_.name.c_str());
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(view_);
}

gboolean PageChannel::OnMessage(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* channel = static_cast<PageChannel*>(self);
  // The handler is visible to whatever the view shows; only the application's page is answered.
  const char* shown = webkit_web_view_get_uri(channel->view_);
  if (channel->pageOrigin_.empty() ||
      OriginOf(shown != nullptr ? shown : "") != channel->pageOrigin_) {
    channel->Refuse(reply, "this origin may not use " + channel->options_.name);
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    channel->Refuse(reply, "a request to " + channel->options_.name + " is text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  channel->options_.handle(text,
                           [pending](Result<std::string> answer) { pending->Answer(answer); });
  g_free(text);
  return TRUE;
}

void PageChannel::Refuse(WebKitScriptMessageReply* reply, const std::string& why) {
  log_.Warning("Refused a page request: " + why);
  webkit_script_message_reply_return_error_message(reply, why.c_str());
}

}  // namespace tessivane::shell
