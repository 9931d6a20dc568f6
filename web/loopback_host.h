#pragma once
// Guards against DNS rebinding: a web page whose own name has been pointed at 127.0.0.1 reaches
// this server with its name in the Host header (and in an absolute-form target), so only requests
// that name the server by a loopback name and the server's own port are answered.

#include <cstdint>
#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// Whether `authority` ("host" or "host:port") is 127.0.0.1 or localhost, with `port` when it has
// one. An empty authority (an HTTP/1.0 request without Host) names nobody else and passes.
bool IsLoopbackAuthority(std::string_view authority, std::uint16_t port);

// Answers 421 with an empty body when the Host header or the target's authority names another
// server; passes every other request on.
Middleware LoopbackHostOnly();

}  // namespace tessivane::web
