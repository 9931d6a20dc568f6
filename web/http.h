#pragma once
// The request and response types that the layers of the page server pass along.

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "web/header_list.h"

namespace tessivane::web {

struct Request {
  std::string method;
  std::string target;  // the request target exactly as received
  std::string_view version = "HTTP/1.1";
  std::string_view scheme = "http";
  std::string host;             // the Host header
  std::string remoteAddress;    // "127.0.0.1:52012"
  std::uint16_t localPort = 0;  // the server's port that the client connected to
  std::string path;             // the target's path, percent-decoded
  std::string rawPath;          // the escaped path when it holds escapes, else empty
  std::string query;            // without the "?"
  boost::beast::http::fields headers;
};

// Where a layer writes its answer. The status and the header fields go out with the first body
// bytes, or when the handler ends.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual HeaderList& Header() = 0;
  // Sends the status line and the header fields; later calls cannot change what was sent.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (status 200 first if none was written); returns how many the connection
  // took: fewer than given when the client is gone, none for a HEAD request.
  virtual std::size_t Write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler next)>;

}  // namespace tessivane::web
