#pragma once
// Request paths: percent-decoding and escaping for links. Cleaning is CleanPath of common/path.h.

#include <optional>
#include <string>
#include <string_view>

namespace tessivane::web {

// Decodes %XX escapes; "+" stays as it is. Fails on a malformed escape.
std::optional<std::string> DecodePath(std::string_view escaped);

// The last element of a slash-separated path, trailing slashes ignored: "/a/b/" gives "b",
// "/" gives "/", "" gives ".".
std::string_view BaseName(std::string_view path);

// Escapes a name for use as a relative URL path: bytes outside the unreserved set and
// "$&+,/:;=@" become %XX; a first element holding ":" gets "./" so it is not read as a scheme.
std::string EscapePathForLink(std::string_view name);

// Escapes & < > " ' for HTML text.
std::string EscapeHtml(std::string_view text);

}  // namespace tessivane::web
