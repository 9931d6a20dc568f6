/*
 * Runs the HTTP side of one client connection. Read, OnRead and Write form a loop: a request is
 * read, answered through AnswerApiRequest and written back, and the next read starts only after
 * the write has finished. An upgrade request leaves the loop through Upgrade, which either refuses
 * it or moves the stream to the broker connection. No owner keeps the object: the pending
 * handler's shared pointer does, so it goes away once no operation is outstanding.
 */
#include "demo/http_connection.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

#include "common/log.h"
#include "demo/broker_connection.h"
#include "demo/endpoint_text.h"
#include "demo/platform_api.h"
#include "demo/query.h"

namespace tessivane::demo {
namespace beast = boost::beast;
namespace http = beast::http;
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 8 * 1024;

// A request the HTTP reader rejected, as opposed to a client that left or went quiet.
bool IsMalformedRequest(const beast::error_code& error) {
  // End of stream and partial message share the HTTP error category but mean the client left, so
  // they are excluded. Exceeding the header or body limit does count as malformed and gets the 400
  // reply; a timeout belongs to another category and just closes.
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const DeviceOptions> options)
      : stream_(std::move(socket)), options_(std::move(options)) {
    beast::error_code ignored;
    // Taken now because the address can no longer be asked for once the client is gone. If the
    // call fails, the default endpoint is used.
    peer_ = EndpointText(stream_.socket().remote_endpoint(ignored));
    // The lookup hands out the broker on the address the client reached.
    brokerOrigin_ = "ws://" + EndpointText(stream_.socket().local_endpoint(ignored));
  }

  void Read() {
    // A parser handles a single message, so each request needs a new one with its limits set
    // again. buffer_ is kept, since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // Set once per round, this deadline covers waiting for the request, reading it and writing its
    // reply. An idle kept-alive client is dropped after 30 seconds.
    stream_.expires_after(kRequestTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

 private:
  void OnRead(beast::error_code error) {
    if (error) {
      if (IsMalformedRequest(error)) {
        log::App().Warning("Malformed HTTP request from " + peer_ + ": " + error.message());
        Write(JsonRefusal(http::status::bad_request, 400, "请求格式错误"));
        return;
      }
      Close();
      return;
    }
    HttpRequest request = parser_->release();
    if (beast::websocket::is_upgrade(request)) {
      Upgrade(std::move(request));
      return;
    }
    HttpResponse response = AnswerApiRequest(request, options_->account, brokerOrigin_);
    // Logs the path without the query, which carries the lookup's credentials.
    log::App().Info(std::string(request.method_string()) + " " +
                    std::string(SplitTarget(request.target()).path) + " from " + peer_ + ": " +
                    std::to_string(response.result_int()));
    Write(std::move(response));
  }

  void Upgrade(HttpRequest request) {
    std::string_view path = SplitTarget(request.target()).path;
    // Stays empty for a path that is no broker's, which leads to the 404 below. Only the Orvessa
    // path passes on the account's STOMP token.
    std::optional<SessionPolicy> policy;
    if (path == kKelmiraBrokerPath) {
      policy = SessionPolicy{DeviceTopic(options_->account.uuid), std::nullopt};
    } else if (path == kOrvessaBrokerPath) {
      policy = SessionPolicy{DeviceTopic(options_->account.uuid), options_->account.stompToken};
    }
    if (!policy) {
      Write(JsonRefusal(http::status::not_found, 404, "接口不存在"));
      return;
    }
    // A browser names the page that opens the socket; only pages on this machine may.
    auto origin = request.find(http::field::origin);
    if (origin != request.end() && !IsLoopbackOrigin(origin->value())) {
      log::App().Warning("WebSocket from " + peer_ + " refused: origin " +
                         std::string(origin->value()));
      Write(JsonRefusal(http::status::forbidden, 403, "来源不被允许"));
      return;
    }
    policy->heartBeatSend = policy->heartBeatReceive = options_->heartBeat;
    policy->heartBeatBounds = options_->heartBeatBounds;
    policy->commandDestination = CommandDestination(options_->account.uuid);
    // Lifts the request deadline before the handover; otherwise it would still be running on the
    // stream the broker receives.
    stream_.expires_never();
    // stream_ is moved from here on, so nothing may read, write or close through this object
    // afterwards.
    StartBrokerConnection(std::move(stream_), std::move(request), options_, std::move(*policy));
  }

  void Write(HttpResponse response) {
    // async_write only refers to the message, so the handler shares ownership to keep it alive
    // until the write ends.
    auto message = std::make_shared<HttpResponse>(std::move(response));
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                        // A JsonRefusal turns keep-alive off and so always ends in Close; an API
                        // answer follows what the request asked for.
                        if (error || !message->keep_alive()) {
                          self->Close();
                        } else {
                          self->Read();
                        }
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const DeviceOptions> options_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  std::string brokerOrigin_;
};

}  // namespace

void StartHttpConnection(boost::asio::ip::tcp::socket socket,
                         std::shared_ptr<const DeviceOptions> options) {
  // Must be owned by a shared_ptr before Read runs, because Read calls shared_from_this.
  std::make_shared<HttpConnection>(std::move(socket), std::move(options))->Read();
}

}  // namespace tessivane::demo
