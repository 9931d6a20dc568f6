#pragma once
// One client connection: reads HTTP/1.x requests one after another and runs the handler on each,
// until the client leaves, asks to close, sends something that is not HTTP, or takes too long.

#include <chrono>
#include <cstdint>
#include <string>

#include "web/http.h"

namespace tessivane::web {

// The largest request head (request line and header fields) that is read.
inline constexpr std::uint32_t kRequestHeadLimit = 64 * 1024;

// A request body waiting for "100 Continue" is read only up to this size; a larger one is not
// asked for: the request is answered at once and the connection closed.
inline constexpr std::uint64_t kContinuedBodyLimit = 64 * 1024;

struct ConnectionLimits {
  // From the connection's start, or from the first byte of a later request, to the end of the head.
  std::chrono::milliseconds headTimeout{std::chrono::seconds(30)};
  // A kept-alive connection waiting for its next request; browsers reconnect when it is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  // A request body, and a reply the client does not take, may stall this long between bytes.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
};

// How a connection tells the server what it is doing, so that the server can close the longest
// waiting one when it needs room.
class ConnectionActivity {
 public:
  virtual ~ConnectionActivity() = default;
  // Waiting for a request, or reading its head: the connection may be closed for room.
  virtual void Waiting() = 0;
  // A request is being answered; false when the connection was closed for room meanwhile.
  virtual bool Busy() = 0;
};

// Serves the connected socket `fd` (left open for the caller to close). `peer` is the client's
// address as the request log shows it.
void ServeConnection(int fd, const std::string& peer, const Handler& handler,
                     const ConnectionLimits& limits, ConnectionActivity& activity);

}  // namespace tessivane::web
