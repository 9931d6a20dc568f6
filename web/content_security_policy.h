#pragma once

#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// What the page may load and reach: its scripts, styles, worker, images and fonts from its own
// origin (styles also inline, as Element Plus sets them on elements; images and fonts also as
// data: URLs), connections to any http(s) or ws(s) address, since the user types the platform's
// and the broker's, and nothing else: no frames, no objects, no forms, no base element, and no
// page may frame it.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "worker-src 'self'; img-src 'self' data:; font-src 'self' data:; "
    "connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-src 'none'; frame-ancestors 'none'";

// Sets the Content-Security-Policy header on every response, over any earlier value.
Middleware ContentSecurityPolicy();

}  // namespace tessivane::web
