#pragma once
// The page server: serves a file source over HTTP on a listener that the caller owns.

#include <cstddef>

#include "common/file_source.h"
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

// Serves `assets` (with the "/resources/web" prefix cut from request paths when `stripPrefix`)
// on `ln` until accepting fails, and returns that failure; closing the listener from another
// thread ends it. Each connection is served on a thread of its own, within ServerLimits. The
// request log goes to standard output, failure reports and the server's messages to standard error.
// Before returning, open connections are shut down and their threads waited for, so `assets` is no
// longer used once Serve has returned.
Error Serve(Listener& ln, const FileSource& assets, bool stripPrefix);

// The HTTP side of Serve for any handler.
Error ServeHandler(Listener& ln, Handler handler, const ServerLimits& limits = {});

// Raises the soft limit of open descriptors to the hard limit, so that many connections do not
// starve the process of descriptors; called once at start.
void RaiseDescriptorLimit();

}  // namespace tessivane::web
