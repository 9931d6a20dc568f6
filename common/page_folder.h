#pragma once
// Where the page's built files live, relative to the repository root: the build packs this folder
// into the program, -d and -l read it from the working directory, and the page server serves it
// at the same path.

#include <string_view>

namespace tessivane {

inline constexpr std::string_view kPageFolder = "resources/web";

}  // namespace tessivane
