/*
 * Checks the two ways to a content type: by file extension, from a built-in table extended by the
 * host's type list, and by looking at the first bytes of the content. ByExtension answers with an
 * empty string when it has no type to offer. The tests pass the host list in as text, except the
 * last one, which uses that of the machine it runs on.
 */
#include "web/content_type.h"

#include <gtest/gtest.h>

namespace tessivane::web {
namespace {

// A line gives a type and then its extensions. Several entries clash on purpose with what the
// lookup must return, such as those for js, html and ico.
constexpr std::string_view kHostFile = R"(# a comment line
application/javascript  js mjs
text/plain              txt html
image/vnd.microsoft.icon ico
font/sfnt               ttf woff
application/json        json
text/markdown           md markdown # trailing comment
image/x-custom          CUS
)";

struct TypeCase {
  std::string extension;
  std::string type;
};

class ExtensionTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ExtensionTypeTest, BuiltInTableExtendedByTheHostFile) {
  const ContentTypes types = ContentTypes::WithMimeTypes(kHostFile);
  EXPECT_EQ(types.ByExtension(GetParam().extension), GetParam().type);
}

// An extension in capitals also finds a lower-case entry, as .JS does, but not the reverse: CUS is
// listed in capitals, so .cus finds nothing. Text types gain a charset, while application/json
// stays as listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionTypeTest,
    testing::Values(
        // The page's own types stand whatever the host file says.
        TypeCase{".js", "text/javascript; charset=utf-8"},
        TypeCase{".mjs", "text/javascript; charset=utf-8"},
        TypeCase{".html", "text/html; charset=utf-8"}, TypeCase{".css", "text/css; charset=utf-8"},
        // Icons and fonts are left to sniffing.
        TypeCase{".ico", ""}, TypeCase{".woff", ""}, TypeCase{".ttf", ""},
        TypeCase{".json", "application/json"}, TypeCase{".md", "text/markdown; charset=utf-8"},
        TypeCase{".markdown", "text/markdown; charset=utf-8"},
        TypeCase{".txt", "text/plain; charset=utf-8"},
        TypeCase{".JS", "text/javascript; charset=utf-8"}, TypeCase{".CUS", "image/x-custom"},
        TypeCase{".cus", ""}, TypeCase{".svg", "image/svg+xml"}, TypeCase{".unknown", ""},
        TypeCase{"", ""}));

// The result keeps its dot. A dot in a directory name does not count, and a name that starts with
// its one dot is all extension.
TEST(ExtensionOfTest, TakesTheLastDotOfTheLastElement) {
  EXPECT_EQ(ExtensionOf("index.0fd3f2b0.js"), ".js");
  EXPECT_EQ(ExtensionOf("a.dir/file"), "");
  EXPECT_EQ(ExtensionOf("README"), "");
  EXPECT_EQ(ExtensionOf(".hidden"), ".hidden");
}

class SniffTest : public testing::TestWithParam<TypeCase> {};

TEST_P(SniffTest, RecognisesTheContent) {
  // TypeCase is reused here, with the content to sniff in its extension field.
  EXPECT_EQ(SniffContentType(GetParam().extension), GetParam().type);
}

// Content with zero bytes is built with an explicit length, because a conversion from a plain
// literal would stop at the first zero. Leading blanks and letter case do not matter for HTML, but
// the tag name must end there: "<htmlx>" is plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SniffTest,
    testing::Values(TypeCase{std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8), "image/x-icon"},
                    TypeCase{std::string("wOFF\x00\x01\x00\x00", 8), "font/woff"},
                    TypeCase{std::string("\x00\x01\x00\x00\x00\x0b\x00\x80", 8), "font/ttf"},
                    TypeCase{"wOF2....", "font/woff2"},
                    TypeCase{"\x89PNG\r\n\x1A\n....", "image/png"},
                    TypeCase{"  <!doctype html><html>", "text/html; charset=utf-8"},
                    TypeCase{"<HTML>", "text/html; charset=utf-8"},
                    TypeCase{"<htmlx>", "text/plain; charset=utf-8"},
                    TypeCase{"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
                    TypeCase{"%PDF-1.7", "application/pdf"},
                    TypeCase{"plain words\n", "text/plain; charset=utf-8"},
                    TypeCase{"", "text/plain; charset=utf-8"},
                    TypeCase{std::string("bin\x01ary", 7), "application/octet-stream"},
                    TypeCase{std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"}));

TEST(SniffTest, LooksOnlyAtTheFirst512Bytes) {
  // The control byte is first put just past the sniffed length, where it must go unnoticed, and
  // then on the last byte inside it, where it makes the content binary.
  std::string text(kSniffLength, 'a');
  EXPECT_EQ(SniffContentType(text + std::string(1, '\x01')), "text/plain; charset=utf-8");
  text.back() = '\x01';
  EXPECT_EQ(SniffContentType(text), "application/octet-stream");
}

// The host list differs between machines, so this checks just extensions whose answer it must not
// change.
TEST(HostContentTypesTest, KeepsThePageTypesOnThisHost) {
  const ContentTypes& host = ContentTypes::Host();
  EXPECT_EQ(host.ByExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(host.ByExtension(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(host.ByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(host.ByExtension(".ico"), "");
}

}  // namespace
}  // namespace tessivane::web
