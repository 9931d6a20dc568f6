#pragma once
// The platform HTTP API that the demo device plays: the device lookup of both platforms, with the
// CORS answer that lets the page's loopback origin read it.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

#include "demo/device_account.h"

namespace tessivane::demo {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Answers one plain HTTP request (a WebSocket upgrade goes to the broker instead). brokerOrigin is
// what the lookup hands out before the broker's path, as "ws://127.0.0.1:8080".
HttpResponse AnswerApiRequest(const HttpRequest& request, const DeviceAccount& account,
                              std::string_view brokerOrigin);

// An error reply in the platforms' format, {"code":…,"message":…}, that closes the connection:
// for a request that never reaches the API (malformed, unknown path, foreign origin).
HttpResponse JsonRefusal(boost::beast::http::status status, int code, std::string_view message);

// Whether an Origin header names a page on this machine: http://127.0.0.1, http://localhost or
// http://[::1], with or without a port.
bool IsLoopbackOrigin(std::string_view origin);

}  // namespace tessivane::demo
