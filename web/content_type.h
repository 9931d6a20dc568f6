#pragma once
// Content types of served files: by the name's extension, else sniffed from the first bytes.

#include <string>
#include <string_view>
#include <unordered_map>

namespace tessivane::web {

// The extension of a file name, with its dot: "index.0fd3f2b0.js" gives ".js"; "" without one.
std::string_view ExtensionOf(std::string_view name);

class ContentTypes {
 public:
  // The built-in table extended by the host's /etc/mime.types; loaded once.
  static const ContentTypes& Host();
  // The built-in table extended by text in the mime.types format ("type ext ext ...").
  static ContentTypes WithMimeTypes(std::string_view mimeTypesText);

  // The type for an extension such as ".js", looked up as given and then in lower case; empty
  // when unknown.
  std::string_view ByExtension(std::string_view extension) const;

 private:
  ContentTypes();
  void AddMimeTypes(std::string_view text);

  std::unordered_map<std::string, std::string> types_;
};

// How many leading bytes sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// Guesses the type of content from its first bytes (at most kSniffLength are used): markup, the
// common image, font, archive and media signatures, else plain text or application/octet-stream.
std::string_view SniffContentType(std::string_view head);

}  // namespace tessivane::web
