#pragma once
// Terminal colours of the log lines, the request log and the failure report.

#include <string>
#include <string_view>

namespace tessivane::colour {

inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kWhite = "\x1b[37m";
inline constexpr std::string_view kBrightRed = "\x1b[31;1m";
inline constexpr std::string_view kBrightGreen = "\x1b[32;1m";
inline constexpr std::string_view kBrightYellow = "\x1b[33;1m";
inline constexpr std::string_view kBrightBlue = "\x1b[34;1m";
inline constexpr std::string_view kBrightMagenta = "\x1b[35;1m";
inline constexpr std::string_view kBrightCyan = "\x1b[36;1m";
inline constexpr std::string_view kBrightWhite = "\x1b[37;1m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Appends the text, wrapped in the colour and the reset when `coloured`.
inline void Append(std::string& out, bool coloured, std::string_view colour,
                   std::string_view text) {
  if (coloured) out.append(colour);
  out.append(text);
  if (coloured) out.append(kReset);
}

}  // namespace tessivane::colour
