#pragma once
// Settings fixed when the program is built.

#include <string_view>

namespace tessivane {

// The application's name: the window title and the name the desktop knows it by.
inline constexpr std::string_view AppName = "Tessivane";

// Versions of the browser runtime and its bridge application that a runtime-carrying shell would
// provision. The WebKitGTK shell provisions nothing; they stay for the record.
inline constexpr std::string_view VersionElectron = "11.4.3";
inline constexpr std::string_view VersionBridge = "0.48.0";

}  // namespace tessivane
