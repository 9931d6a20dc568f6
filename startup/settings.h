#pragma once
// Settings fixed when the program is built.

#include <string_view>

namespace tessivane {

// The application's name: the window title and the name the desktop knows it by.
inline constexpr std::string_view AppName = "Tessivane";

}  // namespace tessivane
