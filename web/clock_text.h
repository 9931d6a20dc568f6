#pragma once
// Times as the server writes them: the log prefix in local time and HTTP dates in GMT.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace tessivane::web {

// "2021/09/05 16:03:01 " for a broken-down time.
std::string FormatLogPrefix(const std::tm& local);
// The prefix for the present moment in the local zone; computed once a second per thread.
std::string_view LogPrefixNow();

// "Thu, 01 Jan 1970 00:00:00 GMT"
std::string FormatHttpDate(std::chrono::system_clock::time_point when);
// The HTTP date of the present moment; computed once a second per thread.
std::string_view HttpDateNow();

}  // namespace tessivane::web
