/*
 * Writes a time point as an HTTP date from its UTC calendar fields, and serves the present
 * moment's date through TextOfThisSecond, which gets HttpDateOf as its formatter.
 */
#include "web/clock_text.h"

#include <cstdio>

#include "common/second_text.h"

namespace tessivane::web {

std::string FormatHttpDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // The reentrant form fills the local struct, so threads can format dates at the same time.
  gmtime_r(&seconds, &utc);
  char text[64];
  // strftime's %a and %b follow the locale; HTTP dates need the English names.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_wday counts from Sunday and tm_mon from January, both starting at 0 like the tables;
  // tm_year counts from 1900.
  const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                   kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text, static_cast<std::size_t>(length));
}

namespace {
std::string HttpDateOf(std::time_t when) {
  return FormatHttpDate(std::chrono::system_clock::from_time_t(when));
}
}  // namespace

std::string_view HttpDateNow() { return TextOfThisSecond<HttpDateOf>(); }

}  // namespace tessivane::web
