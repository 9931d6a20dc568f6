#pragma once
// Test clients for the demo device on loopback: a device running on a thread of its own, an HTTP
// GET and a WebSocket client whose every step has a time limit.

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/device_server.h"

namespace tessivane::demo::testing {

using namespace std::chrono_literals;

// A device with the given options on 127.0.0.1, port chosen by the system, until destroyed.
class RunningDevice {
 public:
  explicit RunningDevice(DeviceOptions options);
  ~RunningDevice();

  std::uint16_t Port() const { return port_; }
  const DeviceOptions& Options() const { return options_; }

 private:
  DeviceOptions options_;
  boost::asio::io_context io_;
  std::unique_ptr<DemoDevice> device_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Options with a fixed account, so tests know the credentials.
DeviceOptions TestOptions();

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

HttpResponse HttpGet(std::uint16_t port, const std::string& target,
                     const std::map<std::string, std::string>& headers = {});

// Sends raw bytes and returns everything the device answers until it closes the connection.
std::string RawExchange(std::uint16_t port, const std::string& bytes);

// A STOMP frame as the device wrote it into one WebSocket message.
struct ReceivedFrame {
  std::string command;
  std::map<std::string, std::string> headers;  // first occurrence of each name
  std::string body;
};

// Splits a message holding one frame; fails the test when it is not one NUL-terminated frame.
ReceivedFrame ParseFrameText(const std::string& message);

class WebSocketClient {
 public:
  struct Options {
    std::string path = "/kelmira/stomp";
    std::vector<std::string> subprotocols = {"v10.stomp", "v11.stomp", "v12.stomp"};
    std::optional<std::string> origin;
  };

  WebSocketClient();
  ~WebSocketClient();

  // The handshake's error, if any.
  boost::beast::error_code Open(std::uint16_t port, const Options& options);
  boost::beast::error_code Open(std::uint16_t port) { return Open(port, Options{}); }
  // The sub-protocol the device chose, empty for none.
  const std::string& Subprotocol() const { return subprotocol_; }

  void Send(const std::string& text);
  // Sends without failing the test; false when the device has closed the connection.
  bool TrySend(const std::string& text);
  // The next message, or nothing when the socket closed or the limit passed first.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = 5s);
  // The next message that is not a heart-beat, parsed as a frame; nothing when none came.
  std::optional<ReceivedFrame> ReceiveFrame(std::chrono::milliseconds limit = 5s);
  // Whether the device closed the connection within the limit (messages before that are skipped).
  bool ClosedWithin(std::chrono::milliseconds limit);
  // Drops the TCP connection without a closing handshake, as a crashed client does.
  void Vanish();

  // The error of the last receive: closed, timeout, …
  boost::beast::error_code LastError() const { return lastError_; }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::string subprotocol_;
  boost::beast::error_code lastError_;
};

// CONNECT, CONNECTED and SUBSCRIBE to the device topic with the id "sub-0".
void ConnectAndSubscribe(WebSocketClient& client, const DeviceOptions& options,
                         const std::string& extraConnectHeaders = "");

}  // namespace tessivane::demo::testing
