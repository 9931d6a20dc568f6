// Feeds arbitrary request paths to decoding and cleaning: a cleaned rooted path must stay rooted,
// hold no "." or ".." element and be clean already.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/path.h"
#include "web/url_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessivane::web;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto decoded = DecodePath(input);
  const std::string rooted = "/" + (decoded ? *decoded : std::string(input));
  const std::string cleaned = CleanPath(rooted);
  if (cleaned.empty() || cleaned.front() != '/') std::abort();
  if (CleanPath(cleaned) != cleaned) std::abort();
  if (cleaned.find("/../") != std::string::npos || cleaned.ends_with("/..") ||
      cleaned.find("/./") != std::string::npos || cleaned.find("//") != std::string::npos) {
    std::abort();
  }
  (void)BaseName(cleaned);
  (void)EscapePathForLink(input);
  (void)EscapeHtml(input);
  return 0;
}
