/*
 * Splits a request target into path and query, and a query into decoded parameters. One broken
 * escape in a name or value fails the whole query.
 */
#include "demo/query.h"

#include "common/percent.h"

namespace tessivane::demo {
namespace {

Result<std::string> DecodeComponent(std::string_view text) {
  auto decoded = PercentDecode(text, PlusSign::kSpace);
  if (!decoded) return Error("broken percent escape in " + std::string(text));
  return std::move(*decoded);
}

}  // namespace

Result<QueryParameters> ParseQuery(std::string_view query) {
  QueryParameters parameters;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    // Splitting comes before decoding, so an escaped %26 or %3D stays part of its name or value.
    // "a=1&&b" gives a as "1", skips the empty pair and gives b an empty value.
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    auto name = DecodeComponent(pair.substr(0, equals));
    if (!name) return name.error();
    auto value = DecodeComponent(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!value) return value.error();
    parameters.emplace(std::move(*name), std::move(*value));  // emplace keeps the first value
  }
  return parameters;
}

RequestTarget SplitTarget(std::string_view target) {
  std::size_t mark = target.find('?');
  // Without a question mark the whole target is the path. Both parts are views into the caller's
  // text, which must outlive them.
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

}  // namespace tessivane::demo
