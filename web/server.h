#pragma once
// The HTTP server: serves a handler over HTTP/1.x on a listener that the caller owns.

#include <cstddef>

#include "common/result.h"
#include "web/connection.h"
#include "web/http.h"
#include "web/listener.h"

namespace tessivane::web {

struct ServerLimits {
  ConnectionLimits connection;
  // Connections served at once, fewer when the descriptor limit leaves less room.
  std::size_t maxConnections = 256;
};

// Serves `handler` on `ln` until accepting fails, and returns that failure; closing the listener
// from another thread ends it. Each connection is served on a thread of its own, within
// ServerLimits. Before returning, open connections are shut down and their threads waited for, so
// whatever the handler uses is no longer used once ServeHandler has returned.
Error ServeHandler(Listener& ln, Handler handler, const ServerLimits& limits = {});

// Raises the soft limit of open descriptors to the hard limit, so that many connections do not
// starve the process of descriptors; called once at start.
void RaiseDescriptorLimit();

}  // namespace tessivane::web
