/*
 * Finds a content type in two independent ways: by looking up a file extension in a table, or by
 * comparing the first bytes with known signatures. The table starts from built-in entries, and
 * text in the mime.types format then adds to or replaces them, except for a fixed list of
 * extensions. Lookups return views into the table's own strings, so they last as long as the
 * ContentTypes object; sniffing returns views of constants. An unknown extension gives an empty
 * result, while sniffing always gives some type.
 */
#include "web/content_type.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessivane::web {
namespace {

// Serves both tables: in the signature table, extension holds the leading bytes to match rather
// than a file extension.
struct Entry {
  std::string_view extension;
  std::string_view type;
};

// Keys are lower case with their dot, as the fallback lookup in ByExtension expects.
constexpr std::array kBuiltIn{
    Entry{".avif", "image/avif"},
    Entry{".css", "text/css; charset=utf-8"},
    Entry{".gif", "image/gif"},
    Entry{".htm", "text/html; charset=utf-8"},
    Entry{".html", "text/html; charset=utf-8"},
    Entry{".jpeg", "image/jpeg"},
    Entry{".jpg", "image/jpeg"},
    Entry{".js", "text/javascript; charset=utf-8"},
    Entry{".json", "application/json"},
    Entry{".mjs", "text/javascript; charset=utf-8"},
    Entry{".pdf", "application/pdf"},
    Entry{".png", "image/png"},
    Entry{".svg", "image/svg+xml"},
    Entry{".wasm", "application/wasm"},
    Entry{".webp", "image/webp"},
    Entry{".xml", "text/xml; charset=utf-8"},
};

// The host's file does not get a say on these: the page's modules, style sheet and document must
// keep the types the window relies on, and icons and fonts are recognised by their content.
constexpr std::array<std::string_view, 8> kNotFromHost{".html", ".htm", ".css",  ".js",
                                                       ".mjs",  ".ico", ".woff", ".ttf"};

// Names UTF-8 for text types that state no charset: "text/plain" becomes "text/plain;
// charset=utf-8", while "application/json" and a type with its own charset stay as they are.
std::string WithCharset(std::string_view type) {
  std::string full(type);
  if (full.starts_with("text/") && full.find("charset=") == std::string::npos) {
    full += "; charset=utf-8";
  }
  return full;
}

// Changes ASCII letters alone, whatever the locale, so bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// A file that cannot be opened gives an empty string, so a host without a mime.types file is left
// with the built-in table.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "conf.d/readme" has no
  // extension, while "a.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

ContentTypes::ContentTypes() {
  for (const Entry& entry : kBuiltIn) types_.emplace(entry.extension, entry.type);
}

const ContentTypes& ContentTypes::Host() {
  // A function-local static is initialised once even when several threads arrive together. Later
  // changes to the host's file are not seen while the process runs.
  static const ContentTypes host = WithMimeTypes(ReadFile("/etc/mime.types"));
  return host;
}

ContentTypes ContentTypes::WithMimeTypes(std::string_view mimeTypesText) {
  ContentTypes types;
  types.AddMimeTypes(mimeTypesText);
  return types;
}

// Each line gives a type and then its extensions: "text/x-log log trace # note" maps ".log" and
// ".trace" to "text/x-log; charset=utf-8".
void ContentTypes::AddMimeTypes(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type;
    // Blank lines and pure comments hold no type.
    if (!(words >> type)) continue;
    for (std::string extension; words >> extension;) {
      const std::string key = "." + extension;
      if (std::find(kNotFromHost.begin(), kNotFromHost.end(), key) != kNotFromHost.end()) continue;
      // Assignment replaces a built-in entry or one from an earlier line, so the last mention of
      // an extension wins.
      types_[key] = WithCharset(type);
    }
  }
}

std::string_view ContentTypes::ByExtension(std::string_view extension) const {
  if (extension.empty()) return {};
  // The spelling as given goes first because host entries keep their case; ".PNG" is normally
  // found by the second, lower-case lookup.
  if (const auto found = types_.find(std::string(extension)); found != types_.end())
    return found->second;
  if (const auto found = types_.find(Lower(extension)); found != types_.end()) return found->second;
  return {};
}

namespace {

// substr shortens to what is there, so a head shorter than the signature compares unequal instead
// of being read past its end.
bool StartsWith(std::string_view head, std::string_view signature) {
  return head.substr(0, signature.size()) == signature;
}

// An HTML tag signature matches case-insensitively and must end at a blank or ">".
bool StartsWithTag(std::string_view head, std::string_view tag) {
  // One byte beyond the tag is needed for the check of what follows it.
  if (head.size() <= tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = head[i];
    // Only the content is folded to upper case, so tags passed in must be written in upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != tag[i]) return false;
  }
  const char after = head[tag.size()];
  // This keeps short tags from matching longer ones: "<body>" fails against "<B" because an "o"
  // follows, so the order of the tag list does not matter.
  return after == ' ' || after == '>';
}

// Control bytes that do not occur in plain text. Tab, line feed, form feed, carriage return and
// escape are left out, and so are bytes from 0x80 up, which lets UTF-8 text count as text.
bool IsBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

constexpr std::array<std::string_view, 17> kHtmlTags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

// The first match wins. Entries containing a zero byte give their length, since a view built from
// a plain literal would stop at that byte. The wasm literal is split because the "a" would
// otherwise be read as part of the hex escape.
constexpr std::array kSignatures{
    Entry{"%PDF-", "application/pdf"},
    Entry{"%!PS-Adobe-", "application/postscript"},
    Entry{"\xFE\xFF", "text/plain; charset=utf-16be"},
    Entry{"\xFF\xFE", "text/plain; charset=utf-16le"},
    Entry{"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    Entry{std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    Entry{std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    Entry{"BM", "image/bmp"},
    Entry{"GIF87a", "image/gif"},
    Entry{"GIF89a", "image/gif"},
    Entry{"\x89PNG\r\n\x1A\n", "image/png"},
    Entry{"\xFF\xD8\xFF", "image/jpeg"},
    Entry{"wOFF", "font/woff"},
    Entry{"wOF2", "font/woff2"},
    Entry{std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    Entry{"OTTO", "font/otf"},
    Entry{"ttcf", "font/collection"},
    Entry{std::string_view("\x1F\x8B\x08", 3), "application/x-gzip"},
    Entry{"PK\x03\x04", "application/zip"},
    Entry{std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    Entry{std::string_view("\x00"
                           "asm",
                           4),
          "application/wasm"},
    Entry{std::string_view("OggS\x00", 5), "application/ogg"},
    Entry{"ID3", "audio/mpeg"},
    Entry{"\x1A\x45\xDF\xA3", "video/webm"},
};

}  // namespace

std::string_view SniffContentType(std::string_view head) {
  head = head.substr(0, kSniffLength);
  // Markup may follow blanks, so tags and the XML declaration are compared after them; the binary
  // signatures below must match at the very first byte.
  std::string_view markup = head;
  while (!markup.empty() &&
         (markup.front() == ' ' || markup.front() == '\t' || markup.front() == '\n' ||
          markup.front() == '\r' || markup.front() == '\f')) {
    markup.remove_prefix(1);
  }
  for (const std::string_view tag : kHtmlTags) {
    if (StartsWithTag(markup, tag)) return "text/html; charset=utf-8";
  }
  if (StartsWith(markup, "<?xml")) return "text/xml; charset=utf-8";
  for (const Entry& signature : kSignatures) {
    if (StartsWith(head, signature.extension)) return signature.type;
  }
  // Bytes 4 to 7 hold the RIFF size, which differs by file, so the two fixed parts are compared
  // separately. The size check comes first because substr throws when its start lies past the end.
  if (head.size() >= 16 && StartsWith(head, "RIFF") && head.substr(8, 6) == "WEBPVP")
    return "image/webp";
  // Reached when no signature fits; a single control byte decides for binary, and empty content
  // counts as text.
  const bool binary = std::any_of(head.begin(), head.end(),
                                  [](char c) { return IsBinary(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace tessivane::web
