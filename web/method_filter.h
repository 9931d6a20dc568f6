#pragma once

#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// The methods the page server answers, all alike. CONNECT is not among them: a file server has no
// tunnel to open.
inline constexpr std::string_view kServedMethods[] = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                      "PATCH",  "POST", "PUT",  "TRACE"};

// Hands on requests whose method is one of kServedMethods, compared exactly (case included);
// answers any other 405 with an empty body.
Middleware ServedMethodsOnly();

}  // namespace tessivane::web
