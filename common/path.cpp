/*
 * Resolves a path in one pass from left to right, with a stack of views into the input, then joins
 * what remains. The file system is not consulted, so symbolic links play no part.
 */
#include "common/path.h"

#include <vector>

namespace tessivane {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t climbs = 0;  // leading ".." of a relative path that cannot be resolved
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty()) {
        // In "a/../../b" the first ".." removes "a", the second finds the stack empty and counts
        // as a climb, giving "../b".
        kept.pop_back();
      } else if (!rooted) {
        ++climbs;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < climbs; ++i) cleaned += i == 0 ? ".." : "/..";
  for (const std::string_view element : kept) {
    if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
    cleaned += element;
  }
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace tessivane
