#pragma once
// The Range request header: "bytes=" and a comma-separated list of first-last, first- or -suffix.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::web {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  // "bytes 0-499/1234"
  std::string ContentRange(std::int64_t size) const;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeOutcome {
  kOk,         // `ranges` holds the satisfiable ranges; none when the header is empty
  kInvalid,    // malformed header
  kNoOverlap,  // well formed, but no range overlaps the content
};

struct ParsedRanges {
  RangeOutcome outcome = RangeOutcome::kOk;
  std::vector<ByteRange> ranges;
};

// Parses the header against content of `size` bytes. Ranges reaching past the end are cut to it;
// ranges starting past the end, and empty suffixes, are left out.
ParsedRanges ParseRange(std::string_view header, std::int64_t size);

// The sum of the ranges' lengths, saturating instead of overflowing.
std::int64_t TotalLength(const std::vector<ByteRange>& ranges);

// The most ranges answered as such; a longer list gets the whole content.
inline constexpr std::size_t kMaxRanges = 64;

// Whether any two ranges share a byte.
bool RangesOverlap(std::vector<ByteRange> ranges);

}  // namespace tessivane::web
