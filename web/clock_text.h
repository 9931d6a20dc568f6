#pragma once
// HTTP dates, in GMT, as the server writes them.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace tessivane::web {

// "Thu, 01 Jan 1970 00:00:00 GMT"
std::string FormatHttpDate(std::chrono::system_clock::time_point when);
// The HTTP date of the present moment; computed once a second per thread.
std::string_view HttpDateNow();

}  // namespace tessivane::web
