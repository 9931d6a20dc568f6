#pragma once
// Request paths: percent-decoding, lexical cleaning and escaping for links.

#include <optional>
#include <string>
#include <string_view>

namespace tessivane::web {

// Decodes %XX escapes; "+" stays as it is. Fails on a malformed escape.
std::optional<std::string> DecodePath(std::string_view escaped);

// The shortest path equivalent to `path` by lexical processing alone: repeated slashes collapsed,
// "." elements removed, ".." removing the element before it (and dropped at the root), no
// trailing slash except for the root itself. A rooted path never climbs above "/"; an empty
// result is ".".
std::string CleanPath(std::string_view path);

// The last element of a slash-separated path, trailing slashes ignored: "/a/b/" gives "b",
// "/" gives "/", "" gives ".".
std::string_view BaseName(std::string_view path);

// Escapes a name for use as a relative URL path: bytes outside the unreserved set and
// "$&+,/:;=@" become %XX; a first element holding ":" gets "./" so it is not read as a scheme.
std::string EscapePathForLink(std::string_view name);

// Escapes & < > " ' for HTML text.
std::string EscapeHtml(std::string_view text);

}  // namespace tessivane::web
