#pragma once

#include <string>
#include <string_view>

namespace tessivane {

// The text as a JSON string literal, quotes included, which is also a JavaScript string literal.
// Quotes, backslashes and control characters are escaped; other bytes, UTF-8 text among them,
// pass through unchanged.
std::string JsonString(std::string_view text);

}  // namespace tessivane
