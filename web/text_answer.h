#pragma once

#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// A plain-text error page: the text and a line feed, as "text/plain; charset=utf-8" with
// "nosniff", replacing any Content-Length set before.
void WriteTextAnswer(ResponseWriter& writer, int status, std::string_view text);

}  // namespace tessivane::web
