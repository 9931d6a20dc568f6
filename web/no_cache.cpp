/*
 * Does its work before the inner handler runs: it strips conditional headers from the request, so
 * the handler cannot see them, and then puts the no-cache headers on the response.
 */
#include "web/no_cache.h"

#include <array>
#include <string_view>

namespace tessivane::web {
namespace {

constexpr std::array<std::string_view, 6> kConditionalHeaders{
    "ETag", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since"};

struct HeaderValue {
  std::string_view name;
  std::string_view value;
};

constexpr std::array kNoCacheHeaders{
    HeaderValue{"Cache-Control",
                "no-cache, no-store, no-transform, must-revalidate, private, max-age=0"},
    HeaderValue{"Pragma", "no-cache"},
    HeaderValue{"X-Accel-Expires", "0"},
    HeaderValue{"Expires", "Thu, 01 Jan 1970 00:00:00 GMT"},
};

}  // namespace

Middleware NoCache() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& writer, Request& request) {
      for (const std::string_view name : kConditionalHeaders) {
        const auto found = request.headers.find(name);
        // A header that is present with an empty value is left in place.
        if (found != request.headers.end() && !found->value().empty()) request.headers.erase(name);
      }
      // Set ahead of next, so they are already there when an inner layer writes the status.
      for (const HeaderValue& header : kNoCacheHeaders)
        writer.Header().Set(header.name, header.value);
      next(writer, request);
    };
  };
}

}  // namespace tessivane::web
