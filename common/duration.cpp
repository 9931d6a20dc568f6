#include "common/duration.h"

#include <cstdint>

namespace tessivane {
namespace {

// Writes value / 10^precision with its fraction, trailing zeros (and a bare point) dropped, into
// the buffer ending at `end`; returns the new start. Also leaves value / 10^precision in value.
char* WriteFraction(char* end, std::uint64_t& value, int precision) {
  bool printed = false;
  for (int digit = 0; digit < precision; ++digit) {
    const auto last = static_cast<char>(value % 10);
    printed = printed || last != 0;
    if (printed) *--end = static_cast<char>('0' + last);
    value /= 10;
  }
  if (printed) *--end = '.';
  return end;
}

char* WriteInteger(char* end, std::uint64_t value) {
  if (value == 0) {
    *--end = '0';
    return end;
  }
  while (value > 0) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  std::uint64_t value =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  char buffer[40];
  char* end = buffer + sizeof buffer;
  char* start = end;

  if (value < 1'000'000'000) {
    // Below a second the unit follows the size: ns, µs or ms.
    const char* unit = "ms";
    int precision = 6;
    if (value == 0) return "0s";
    if (value < 1'000) {
      unit = "ns", precision = 0;
    } else if (value < 1'000'000) {
      unit = "\xC2\xB5s", precision = 3;
    }
    std::string suffix(unit);
    start = WriteFraction(start, value, precision);
    start = WriteInteger(start, value);
    std::string text(start, end);
    return (negative ? "-" : "") + text + suffix;
  }

  *--start = 's';
  start = WriteFraction(start, value, 9);
  start = WriteInteger(start, value % 60);
  value /= 60;
  if (value > 0) {
    *--start = 'm';
    start = WriteInteger(start, value % 60);
    value /= 60;
    if (value > 0) {
      *--start = 'h';
      start = WriteInteger(start, value);
    }
  }
  return (negative ? "-" : "") + std::string(start, end);
}

}  // namespace tessivane
