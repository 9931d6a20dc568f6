#include "common/quote.h"

#include <cstdint>
#include <cstdio>

namespace tessivane {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[pos]; returns kInvalid with width 1 for a byte that does not
// start a valid, shortest-form sequence.
char32_t DecodeRune(std::string_view text, std::size_t pos, std::size_t& width) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  width = 1;
  if (lead < 0x80) return lead;
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, rune = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, rune = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, rune = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  if (pos + length > text.size()) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  width = length;
  return rune;
}

// Printable by the usual Unicode reading: letters, marks, numbers, punctuation, symbols and the
// ASCII space. Beyond ASCII this rejects the controls, the separators other than the ASCII space,
// the invisible format characters and the non-characters; everything else counts as printable.
bool IsPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune < 0xA0 || rune == 0xA0 || rune == 0xAD) return false;
  if (rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200F)) return false;
  if ((rune >= 0x2028 && rune <= 0x202F) || (rune >= 0x205F && rune <= 0x206F)) return false;
  if (rune == 0x3000 || rune == 0xFEFF || (rune >= 0xFFF9 && rune <= 0xFFFB)) return false;
  if ((rune & 0xFFFE) == 0xFFFE) return false;
  if (rune >= 0xE0000 && rune <= 0xE007F) return false;
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

void AppendEscaped(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (rune < 0x20 || rune == 0x7F) {
    AppendHex(out, "\\x", rune, 2);
  } else if (rune < 0x10000) {
    AppendHex(out, "\\u", rune, 4);
  } else {
    AppendHex(out, "\\U", rune, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t width = 0;
    const char32_t rune = DecodeRune(text, pos, width);
    if (rune == kInvalid) {
      AppendHex(out, "\\x", static_cast<std::uint8_t>(text[pos]), 2);
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrintable(rune)) {
      out.append(text.substr(pos, width));
    } else {
      AppendEscaped(out, rune);
    }
    pos += width;
  }
  out += '"';
  return out;
}

}  // namespace tessivane
