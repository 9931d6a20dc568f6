#pragma once
// UTF-8 checks for bodies stored as bytes: a NUL is a valid character here (unlike glib's
// validators, which stop at it).

#include <string>
#include <string_view>

namespace tessivane::captures {

bool IsValidUtf8(std::string_view bytes);
// The bytes with each invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace tessivane::captures
