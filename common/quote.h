#pragma once

#include <string>
#include <string_view>

namespace tessivane {

// Writes text between double quotes with backslash escapes for double quotes, backslashes and
// unprintable characters (\a \b \f \n \r \t \v, \xNN for control bytes and for bytes that are
// not valid UTF-8, \uNNNN or \UNNNNNNNN for unprintable code points). Printable characters
// beyond ASCII, Chinese text for one, stay as they are.
std::string Quote(std::string_view text);

}  // namespace tessivane
