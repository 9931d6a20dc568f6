#pragma once

#include <chrono>
#include <string>

namespace tessivane {

// A duration as decimal number and unit: 512ns, 198.612µs, 5ms, 30s, 1m2.5s, 1h0m0s; zero is 0s.
// Trailing zeros of the decimals are dropped, and the point with them.
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace tessivane
