/*
 * Decodes request paths, takes their last element, and escapes names for links and HTML. The
 * functions share no state, and both escapers go byte by byte, so a UTF-8 character becomes
 * several %XX groups in a link but passes through EscapeHtml unchanged.
 */
#include "web/url_path.h"

#include "common/percent.h"

namespace tessivane::web {
namespace {

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view escaped) {
  return PercentDecode(escaped, PlusSign::kKept);
}

// The result is a view into the argument, except for the literal ".", so it must not outlive the
// path's storage.
std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string EscapePathForLink(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  const std::size_t firstSlash = name.find('/');
  // Only a colon before the first slash matters: "a:b" becomes "./a:b", but "x/a:b" stays.
  if (name.substr(0, firstSlash).find(':') != std::string_view::npos) escaped = "./";
  for (const char c : name) {
    // Unsigned, so that the shift below stays within kHex for bytes from 0x80: 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (KeptInPath(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&#34;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace tessivane::web
