#pragma once
// Reading the query of a request target, as browsers write it for a form-encoded GET.

#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::demo {

using QueryParameters = std::map<std::string, std::string, std::less<>>;

// Splits "a=1&b=x+y" into names and values, decoding "+" as a space and %XX escapes. When a
// name repeats, its first value counts. A broken escape ("%4", "%zz") is an error.
Result<QueryParameters> ParseQuery(std::string_view query);

// The target split at its first "?": the path and the query without the mark.
struct RequestTarget {
  std::string_view path;
  std::string_view query;
};
RequestTarget SplitTarget(std::string_view target);

}  // namespace tessivane::demo
