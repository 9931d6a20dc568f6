#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace tessivane::web {

// Hands on requests whose path begins with `prefix` (a plain text prefix; the escaped path must
// begin with it too) with the prefix cut off; answers any other request 404.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace tessivane::web
