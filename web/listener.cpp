/*
 * Opens an IPv4 TCP listening socket and hands out connections until another thread closes it.
 * Accept blocks outside the lock and counts itself in accepting_, while Close marks the listener
 * closed and shuts the socket down. Whichever finishes last closes the descriptor, so its number
 * cannot be reused while a thread is still in accept4.
 */
#include "web/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tessivane::web {

std::string FormatPeer(const void* sockaddrIn) {
  const auto* address = static_cast<const sockaddr_in*>(sockaddrIn);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address->sin_port));
}

Result<std::unique_ptr<Listener>> Listener::Open(std::string_view host, std::uint16_t port) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1) {
    return Error("listen tcp " + where + ": invalid IPv4 address",
                 std::make_error_code(std::errc::invalid_argument));
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::FromErrno("listen tcp " + where + ": socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  // getsockname overwrites address with the bound one, so a requested port 0 has become the real
  // port when it is read below.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close may change errno.
    const int failure = errno;
    ::close(fd);
    return Error::FromErrno("listen tcp " + where, failure);
  }
  return std::unique_ptr<Listener>(new Listener(fd, FormatPeer(&address), ntohs(address.sin_port)));
}

// Threads must have left Accept before this runs, since Accept locks lock_ again after accept4
// returns.
Listener::~Listener() { Close(); }

Error Listener::ClosedError() const {
  return Error("accept tcp " + localAddress_ + ": use of closed network connection",
               std::make_error_code(std::errc::bad_file_descriptor));
}

Result<AcceptedConnection> Listener::Accept() {
  int fd;
  {
    std::lock_guard hold(lock_);
    if (closed_) return ClosedError();
    fd = fd_;
    ++accepting_;
  }
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // Copied before the lock and any close can overwrite it.
  const int failure = errno;

  std::lock_guard hold(lock_);
  --accepting_;
  // Close may have run during accept4. A connection that still got through is closed here, so no
  // Accept succeeds once closed_ is set.
  if (closed_) {
    if (accepted >= 0) ::close(accepted);
    if (accepting_ == 0 && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return ClosedError();
  }
  if (accepted < 0) return Error::FromErrno("accept tcp " + localAddress_, failure);
  return AcceptedConnection{accepted, FormatPeer(&peer)};
}

void Listener::Close() {
  std::lock_guard hold(lock_);
  if (closed_) return;
  closed_ = true;
  // shutdown wakes a thread blocked in accept(); the descriptor is released by the last one out.
  ::shutdown(fd_, SHUT_RDWR);
  // With two threads in Accept the count is 2 here: the first to leave lowers it to 1, the second
  // to 0 and closes the descriptor.
  if (accepting_ == 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Listener::IsClosed() const {
  std::lock_guard hold(lock_);
  return closed_;
}

}  // namespace tessivane::web
