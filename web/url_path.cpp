#include "web/url_path.h"

#include "common/percent.h"

#include <vector>

namespace tessivane::web {
namespace {

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view escaped) {
  return PercentDecode(escaped, PlusSign::Kept);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t climbs = 0;  // leading ".." of a relative path that cannot be resolved
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++climbs;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < climbs; ++i) cleaned += i == 0 ? ".." : "/..";
  for (const std::string_view element : kept) {
    if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
    cleaned += element;
  }
  return cleaned.empty() ? "." : cleaned;
}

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
  if (name.substr(0, firstSlash).find(':') != std::string_view::npos) escaped = "./";
  for (const char c : name) {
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
