#pragma once
// Text that changes once a second, such as a log line's date or an HTTP Date header: made at most
// once a second per thread, since formatting dates costs more than the lines that carry them.

#include <ctime>
#include <string>
#include <string_view>

namespace tessivane {

// What `Format(now)` gives for the current second, made anew only when the second changes. Each
// `Format` keeps its own text per thread; the view lasts until that thread's next call.
template <std::string (*Format)(std::time_t)>
std::string_view TextOfThisSecond() {
  thread_local std::time_t second = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != second || text.empty()) {
    second = now;
    text = Format(now);
  }
  return text;
}

}  // namespace tessivane
