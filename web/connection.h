#pragma once
// One client connection: reads HTTP/1.x requests one after another and runs the handler on each,
// until the client leaves, asks to close, or sends something that is not HTTP.

#include <string>

#include "web/http.h"

namespace tessivane::web {

// The largest request head (request line and header fields) that is read.
inline constexpr std::uint32_t kRequestHeadLimit = 64 * 1024;

// Serves the connected socket `fd` (left open for the caller to close). `peer` is the client's
// address as the request log shows it.
void ServeConnection(int fd, const std::string& peer, const Handler& handler);

}  // namespace tessivane::web
