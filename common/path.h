#pragma once
// Lexical path cleaning, shared by the page server's request paths and the resource store's names.

#include <string>
#include <string_view>

namespace tessivane {

// The shortest path equivalent to `path` by lexical processing alone: repeated slashes collapsed,
// "." elements removed, ".." removing the element before it (and dropped at the root), no
// trailing slash except for the root itself. A rooted path never climbs above "/"; a relative one
// keeps the ".." it cannot resolve ("a/../../b" gives "../b"). An empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace tessivane
