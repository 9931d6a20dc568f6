#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivane {

enum class PlusSign { kKept, kSpace };

// Decodes %XX escapes (either case of hex digit). In a form-encoded query "+" stands for a space;
// in a URL path it stays itself. Empty on a malformed escape.
std::optional<std::string> PercentDecode(std::string_view escaped, PlusSign plus);

}  // namespace tessivane
