/*
 * Turns a Range header into start and length pairs cut to the content, with helpers to print,
 * total and compare them. ParseRange splits the list at commas and hands the trimmed items to
 * ParseSpec, whose flags separate a malformed item, which voids the whole header, from one outside
 * the content, which is skipped.
 */
#include "web/byte_range.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace tessivane::web {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only: no sign, no blanks, no overflow.
std::optional<std::int64_t> ParseCount(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" yields 12 but ends early and
  // is refused.
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
    return std::nullopt;
  return value;
}

struct RangeSpec {
  bool valid = false;
  bool overlaps = false;
  ByteRange range;
};

RangeSpec ParseSpec(std::string_view rangeText, std::int64_t size) {
  const std::size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first = Trim(rangeText.substr(0, dash));
  const std::string_view last = Trim(rangeText.substr(dash + 1));
  if (first.empty()) {
    // A suffix: the final `last` bytes; an empty suffix selects nothing.
    const auto suffix = ParseCount(last);
    if (!suffix) return {};
    // For 1234 bytes, "-500" gives start 734 and length 500, while "-2000" is cut to the whole
    // content from 0.
    const std::int64_t length = std::min(*suffix, size);
    return {true, length > 0, {size - length, length}};
  }
  const auto start = ParseCount(first);
  if (!start) return {};
  // Ends are inclusive: "1000-" of 1234 bytes ends at 1233 and has length 234.
  std::int64_t end = size - 1;
  if (!last.empty()) {
    const auto given = ParseCount(last);
    if (!given || *given < *start) return {};
    end = std::min(*given, size - 1);
  }
  // Tested after the syntax, so "5-3" is malformed at any size, while "2000-2100" of 1234 bytes is
  // merely skipped.
  if (*start >= size) return {true, false, {}};
  return {true, true, {*start, end - *start + 1}};
}

}  // namespace

std::string ByteRange::ContentRange(std::int64_t size) const {
  // The last position is inclusive, so the length must be at least 1.
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

ParsedRanges ParseRange(std::string_view header, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  ParsedRanges parsed;
  if (header.empty()) return parsed;
  if (header.substr(0, kUnit.size()) != kUnit) return {RangeOutcome::kInvalid, {}};
  std::string_view rest = header.substr(kUnit.size());
  bool skippedAny = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view rangeText = Trim(rest.substr(0, comma));
    // Empty list items, as in "bytes=0-1,,5-6", are passed over without making the header invalid.
    if (!rangeText.empty()) {
      const RangeSpec result = ParseSpec(rangeText, size);
      if (!result.valid) return {RangeOutcome::kInvalid, {}};
      if (result.overlaps) {
        parsed.ranges.push_back(result.range);
      } else {
        skippedAny = true;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // One kept range is enough for kOk, and so is a list of nothing but empty items, which leaves
  // `ranges` empty.
  if (skippedAny && parsed.ranges.empty()) parsed.outcome = RangeOutcome::kNoOverlap;
  return parsed;
}

std::int64_t TotalLength(const std::vector<ByteRange>& ranges) {
  std::int64_t total = 0;
  for (const ByteRange& range : ranges) {
    // Compares with the room left, so the sum itself cannot overflow as long as lengths are not
    // negative.
    if (range.length > std::numeric_limits<std::int64_t>::max() - total) {
      return std::numeric_limits<std::int64_t>::max();
    }
    total += range.length;
  }
  return total;
}

// Takes a copy so that sorting leaves the caller's order alone. Once sorted, neighbours suffice: a
// range that reaches a later start also reaches the next one.
bool RangesOverlap(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // Subtracting starts avoids overflow in start + length. Ranges that only touch, 0-4 and 5-9,
    // give 5 < 5 and do not overlap.
    if (ranges[i].start - ranges[i - 1].start < ranges[i - 1].length) return true;
  }
  return false;
}

}  // namespace tessivane::web
