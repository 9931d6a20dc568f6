// Feeds arbitrary Range headers: every range kept must lie inside the content and be non-empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessivane::web;
  // The first four bytes become the content size and the rest the header text, so shorter inputs
  // are skipped.
  if (size < 4) return 0;
  std::uint32_t contentSize;
  std::memcpy(&contentSize, data, sizeof contentSize);
  const std::string_view header(reinterpret_cast<const char*>(data + 4), size - 4);
  const ParsedRanges parsed = ParseRange(header, contentSize);
  // A header that was not accepted must leave no ranges behind.
  if (parsed.outcome != RangeOutcome::kOk && !parsed.ranges.empty()) std::abort();
  for (const ByteRange& range : parsed.ranges) {
    // With a content size of 10, start 8 and length 3 abort, as 11 exceeds 10.
    if (range.start < 0 || range.length <= 0 || range.start + range.length > contentSize)
      std::abort();
  }
  (void)TotalLength(parsed.ranges);
  return 0;
}
