#pragma once
// The few JSON pieces the demo device writes by hand: its replies and telemetry are small, fixed
// shapes, so a string escaper is all the JSON support it needs.

#include <string>
#include <string_view>

namespace tessivane::demo {

// The text as a JSON string literal, quotes included. Control characters are escaped; other
// bytes, UTF-8 text among them, pass through unchanged.
std::string JsonString(std::string_view text);

}  // namespace tessivane::demo
