#pragma once
// The demo device on the network: one port that answers the platform lookup over HTTP and takes
// WebSocket upgrades on the broker paths for STOMP. Everything runs on the io_context it is given,
// meant to be run by a single thread, so connections share no locks.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "demo/device_account.h"
#include "demo/stomp_session.h"

namespace tessivane::demo {

struct DeviceOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: chosen by the system
  DeviceAccount account;
  int messagesPerSecond = 1;
  // Room for a command of up to 64 KiB with its headers, so that one a little too large is
  // answered as a refused command rather than ending the connection.
  std::size_t maxFrameBytes = 256 * 1024;
  // The device's own heart-beat offer in CONNECTED, both directions.
  std::chrono::milliseconds heartBeat{10000};
  HeartBeatBounds heartBeatBounds;
  // How long a WebSocket may stay open without a CONNECT.
  std::chrono::milliseconds connectTimeout{30000};
  // Bytes waiting to be sent to one client: telemetry beyond this is dropped, and a client whose
  // replies would pile up past twice this is closed, as one that does not read.
  std::size_t maxQueuedBytes = 1024 * 1024;
};

class DemoDevice {
 public:
  // Binds and listens; accepting starts with Start.
  static Result<std::unique_ptr<DemoDevice>> Open(boost::asio::io_context& io,
                                                  DeviceOptions options);

  // "127.0.0.1:54321"
  std::string LocalAddress() const;
  std::uint16_t Port() const;

  void Start();
  // Stops accepting; connections already open run on until their clients leave.
  void Stop();

 private:
  DemoDevice(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const DeviceOptions> options);
  void Accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  std::shared_ptr<const DeviceOptions> options_;
};

}  // namespace tessivane::demo
