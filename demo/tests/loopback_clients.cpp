/*
 * Gives tests blocking calls on top of Asio's asynchronous ones: a call starts its operations with
 * an expiry, runs the io_context on the test's own thread until nothing is left to do, then looks
 * at the error its handlers stored. Handlers can therefore capture locals by reference. The device
 * under test runs on a different io_context and thread, so it can answer while the test is
 * blocked. A WebSocket test calls Open first, then ConnectAndSubscribe, then receives; the socket,
 * buffer and last error are kept in the client between these steps.
 */
#include "demo/tests/loopback_clients.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace tessivane::demo::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Runs the io_context until the operations started on it have ended; tcp_stream's expiry bounds
// each of them.
void RunToEnd(asio::io_context& io) {
  // An io_context that ran out of work counts as stopped, and run() would return at once.
  // WebSocketClient uses the same one for every step, so it must be restarted each time.
  io.restart();
  io.run();
}

}  // namespace

// Host and port are overwritten whatever the caller passed; port 0 makes the system pick a free
// one, which Port() reports once the device is open. Opening and starting happen before the thread
// exists, so no handler runs alongside them. A failed open throws while there is still no thread
// to join.
RunningDevice::RunningDevice(DeviceOptions options) : options_(std::move(options)) {
  options_.host = "127.0.0.1";
  options_.port = 0;
  auto device = DemoDevice::Open(io_, options_);
  if (!device) throw std::runtime_error(device.error().message());
  device_ = std::move(*device);
  port_ = device_->Port();
  device_->Start();
  thread_ = std::thread([this] { io_.run(); });
}

// The io_context is stopped first, because run() would otherwise go on as long as the device has
// work and join() would hang. After the join no handler can touch the members, which are destroyed
// next, device before io_context.
RunningDevice::~RunningDevice() {
  io_.stop();
  thread_.join();
}

DeviceOptions TestOptions() {
  DeviceOptions options;
  options.account = DeviceAccount{.userToken = "user-token",
                                  .appId = "app-1",
                                  .appSecret = "secret-1",
                                  .uuid = "device-42",
                                  .stompToken = "stomp-token-7"};
  options.messagesPerSecond = 20;
  return options;
}

// Connect, write and read are chained, each started by the handler before it, and the first error
// ends the chain. An error fails the test but still returns the response object, so callers' later
// checks run on whatever it then holds.
HttpResponse HttpGet(std::uint16_t port, const std::string& target,
                     const std::map<std::string, std::string>& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  HttpResponse response;
  beast::flat_buffer buffer;
  beast::error_code failure;
  // Set once, so the five seconds cover connecting, writing and reading together.
  stream.expires_after(5s);
  stream.async_connect(Loopback(port), [&](beast::error_code error) {
    if (error) {
      failure = error;
      return;
    }
    http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
      if (error) {
        failure = error;
        return;
      }
      http::async_read(stream, buffer, response,
                       [&](beast::error_code error, std::size_t) { failure = error; });
    });
  });
  RunToEnd(io);
  if (failure) ADD_FAILURE() << "GET " << target << ": " << failure.message();
  return response;
}

// Errors are not reported: a refused connection gives an empty string, and a timeout gives what
// had arrived by then.
std::string RawExchange(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  std::string answer;
  std::array<char, 4096> chunk;
  stream.expires_after(5s);
  // A named std::function, so that the read handler can start the next read through it.
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code error, std::size_t size) {
      answer.append(chunk.data(), size);
      if (!error) readMore();
    });
  };
  stream.async_connect(Loopback(port), [&](beast::error_code error) {
    if (error) return;
    asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code error, std::size_t) {
      if (!error) readMore();
    });
  });
  RunToEnd(io);
  return answer;
}

// Header values are kept as sent, without unescaping. For "MESSAGE\nid:1\n\nhi\0" (17 bytes) the
// blank line is found at 12, so the head is the first 13 bytes and the body starts at 14 with 17 -
// 12 - 3 = 2 bytes, "hi".
ReceivedFrame ParseFrameText(const std::string& message) {
  ReceivedFrame frame;
  std::size_t headersEnd = message.find("\n\n");
  if (headersEnd == std::string::npos || message.empty() || message.back() != '\0') {
    ADD_FAILURE() << "not one NUL-terminated frame: " << message;
    return frame;
  }
  // Keeps the newline of the last line, so the search for a line end in the loop below always
  // succeeds.
  std::string head = message.substr(0, headersEnd + 1);
  std::size_t lineEnd = head.find('\n');
  frame.command = head.substr(0, lineEnd);
  for (std::size_t start = lineEnd + 1; start < head.size();) {
    std::size_t end = head.find('\n', start);
    std::string line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    // emplace leaves an existing entry alone, which is what keeps the first of repeated headers. A
    // line without a colon becomes a name with an empty value.
    frame.headers.emplace(line.substr(0, colon),
                          colon == std::string::npos ? "" : line.substr(colon + 1));
    start = end + 1;
  }
  // The 3 is the two newlines of the blank line and the final NUL; NULs inside the body stay.
  frame.body = message.substr(headersEnd + 2, message.size() - headersEnd - 3);
  return frame;
}

WebSocketClient::WebSocketClient() : socket_(io_) {}

WebSocketClient::~WebSocketClient() {
  beast::error_code ignored;
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

// One expiry covers both the TCP connect and the WebSocket handshake. With no subprotocols in the
// options the header is left out altogether, and a response without that header leaves
// Subprotocol() empty.
beast::error_code WebSocketClient::Open(std::uint16_t port, const Options& options) {
  std::string offered;
  for (const std::string& name : options.subprotocols)
    offered += (offered.empty() ? "" : ", ") + name;
  socket_.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    if (!offered.empty()) request.set(http::field::sec_websocket_protocol, offered);
    if (options.origin) request.set(http::field::origin, *options.origin);
  }));
  websocket::response_type response;
  beast::error_code failure;
  beast::get_lowest_layer(socket_).expires_after(5s);
  beast::get_lowest_layer(socket_).async_connect(Loopback(port), [&](beast::error_code error) {
    if (error) {
      failure = error;
      return;
    }
    socket_.async_handshake(response, "127.0.0.1:" + std::to_string(port), options.path,
                            [&](beast::error_code error) { failure = error; });
  });
  RunToEnd(io_);
  subprotocol_ = std::string(response[http::field::sec_websocket_protocol]);
  return failure;
}

void WebSocketClient::Send(const std::string& text) {
  if (!TrySend(text)) ADD_FAILURE() << "send failed: " << lastError_.message();
}

// A failure also lands in lastError_, while a success leaves the earlier value there.
bool WebSocketClient::TrySend(const std::string& text) {
  beast::error_code failure;
  beast::get_lowest_layer(socket_).expires_after(5s);
  socket_.text(true);
  socket_.async_write(asio::buffer(text),
                      [&](beast::error_code error, std::size_t) { failure = error; });
  RunToEnd(io_);
  if (failure) lastError_ = failure;
  return !failure;
}

// tcp_stream closes the socket when its expiry passes, so a receive that timed out ends this
// connection; a test can't wait briefly for silence and then go on with the same client.
std::optional<std::string> WebSocketClient::Receive(std::chrono::milliseconds limit) {
  buffer_.clear();
  lastError_ = {};
  beast::get_lowest_layer(socket_).expires_after(limit);
  socket_.async_read(buffer_, [&](beast::error_code error, std::size_t) { lastError_ = error; });
  RunToEnd(io_);
  if (lastError_) return std::nullopt;
  return beast::buffers_to_string(buffer_.data());
}

// The deadline is fixed once, so a stream of heart-beats can't extend the wait. Messages made up
// of line ends alone, or empty ones, are skipped.
std::optional<ReceivedFrame> WebSocketClient::ReceiveFrame(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto message = Receive(left);
    if (!message) return std::nullopt;
    if (message->find_first_not_of("\r\n") != std::string::npos) return ParseFrameText(*message);
  }
}

bool WebSocketClient::ClosedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    // Any receive error other than the timeout counts as closed, a reset as well as a proper
    // closing handshake.
    if (!Receive(left)) return lastError_ != beast::error::timeout;
  }
}

void WebSocketClient::Vanish() {
  beast::error_code ignored;
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

// Extra headers are inserted verbatim, so each must end with a newline. The ASSERTs return from
// this function alone; the calling test carries on. Nothing confirms the SUBSCRIBE, so it may
// still be in progress on return.
void ConnectAndSubscribe(WebSocketClient& client, const DeviceOptions& options,
                         const std::string& extraConnectHeaders) {
  client.Send("CONNECT\n" + extraConnectHeaders +
              "accept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n" + std::string(1, '\0'));
  auto connected = client.ReceiveFrame();
  ASSERT_TRUE(connected.has_value()) << "no answer to CONNECT";
  ASSERT_EQ(connected->command, "CONNECTED") << connected->headers["message"];
  client.Send("SUBSCRIBE\nid:sub-0\ndestination:" + DeviceTopic(options.account.uuid) + "\n\n" +
              std::string(1, '\0'));
}

}  // namespace tessivane::demo::testing
