#include "web/clock_text.h"

#include <cstdio>

namespace tessivane::web {
namespace {

// A text that depends only on the current second, recomputed when the second changes.
template <typename Format>
std::string_view CachedPerSecond(std::time_t& cachedSecond, std::string& cachedText, Format format) {
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond || cachedText.empty()) {
    cachedSecond = now;
    cachedText = format(now);
  }
  return cachedText;
}

}  // namespace

std::string FormatLogPrefix(const std::tm& local) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string_view LogPrefixNow() {
  thread_local std::time_t second = 0;
  thread_local std::string text;
  return CachedPerSecond(second, text, [](std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return FormatLogPrefix(local);
  });
}

std::string FormatHttpDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // strftime's %a and %b follow the locale; HTTP dates need the English names.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                                   utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour,
                                   utc.tm_min, utc.tm_sec);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string_view HttpDateNow() {
  thread_local std::time_t second = 0;
  thread_local std::string text;
  return CachedPerSecond(second, text, [](std::time_t now) {
    return FormatHttpDate(std::chrono::system_clock::from_time_t(now));
  });
}

}  // namespace tessivane::web
