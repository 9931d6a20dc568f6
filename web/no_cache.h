#pragma once

#include "web/http.h"

namespace tessivane::web {

// Forbids caching: drops the request's conditional headers, so that no answer is ever 304 or 412,
// and sets Cache-Control, Pragma, X-Accel-Expires and Expires on every response.
Middleware NoCache();

}  // namespace tessivane::web
