#pragma once
// A listening TCP socket that one thread accepts on and another may close.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::web {

struct AcceptedConnection {
  int fd = -1;
  std::string peer;  // "127.0.0.1:52012"
};

class Listener {
 public:
  // Binds and listens on an IPv4 address; port 0 lets the system choose.
  static Result<std::unique_ptr<Listener>> Open(std::string_view host, std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // "127.0.0.1:54321"
  std::string LocalAddress() const { return localAddress_; }
  // The port listened on, the system's choice when Open was given 0.
  std::uint16_t Port() const { return port_; }

  // Waits for the next connection. After Close, and for a Close that happens while waiting, fails
  // with std::errc::bad_file_descriptor ("use of closed network connection").
  Result<AcceptedConnection> Accept();

  // Stops listening; thread-safe and idempotent.
  void Close();
  bool IsClosed() const;

 private:
  Listener(int fd, std::string localAddress, std::uint16_t port)
      : fd_(fd), localAddress_(std::move(localAddress)), port_(port) {}
  Error ClosedError() const;

  mutable std::mutex lock_;
  int fd_;
  int accepting_ = 0;  // threads inside accept(), which keep the descriptor from being released
  bool closed_ = false;
  std::string localAddress_;
  std::uint16_t port_;
};

// "127.0.0.1:52012" for an IPv4 socket address.
std::string FormatPeer(const void* sockaddrIn);

}  // namespace tessivane::web
