/*
 * Checks path decoding, last-element extraction, link escaping and HTML escaping against fixed
 * inputs and exact outputs. The first three run from value tables, so a new case is one more table
 * entry; HTML escaping is checked directly.
 */
#include "web/url_path.h"

#include <gtest/gtest.h>

namespace tessivane::web {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

// An empty optional means the input must be refused as a whole, not partly decoded.
struct DecodeCase {
  std::string escaped;
  std::optional<std::string> decoded;
};

class DecodePathTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePathTest, DecodesEscapesOrRefuses) {
  EXPECT_EQ(DecodePath(GetParam().escaped), GetParam().decoded);
}

// The NUL case passes a length of 5 because a plain literal would stop at the NUL and expect
// "/nul". In "/%%41" the first percent sign is followed by "%4", which is not two hex digits, so
// the valid "%41" after it doesn't rescue the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePathTest,
    testing::Values(DecodeCase{"/plain", "/plain"}, DecodeCase{"/a%2Fb", "/a/b"},
                    DecodeCase{"/a%2fb", "/a/b"}, DecodeCase{"/a+b", "/a+b"},
                    DecodeCase{"/%E4%B8%AD", "/\xE4\xB8\xAD"},
                    DecodeCase{"/nul%00", std::string("/nul\0", 5)}, DecodeCase{"/%", std::nullopt},
                    DecodeCase{"/%4", std::nullopt}, DecodeCase{"/%zz", std::nullopt},
                    DecodeCase{"/%%41", std::nullopt}));

class BaseNameTest : public testing::TestWithParam<TextCase> {};

TEST_P(BaseNameTest, TakesTheLastElement) {
  EXPECT_EQ(BaseName(GetParam().input), GetParam().expected);
}

// Trailing slashes are dropped before the last element is taken, so "/a/b/" gives "b".
INSTANTIATE_TEST_SUITE_P(Cases, BaseNameTest,
                         testing::Values(TextCase{"/resources/web", "web"}, TextCase{"/a/b/", "b"},
                                         TextCase{"/", "/"}, TextCase{"///", "/"},
                                         TextCase{"", "."}, TextCase{"name", "name"}));

class LinkEscapeTest : public testing::TestWithParam<TextCase> {};

TEST_P(LinkEscapeTest, EscapesForARelativeLink) {
  EXPECT_EQ(EscapePathForLink(GetParam().input), GetParam().expected);
}

// A relative link starting "a:b" would parse as scheme "a", hence the "./" prefix; in "x/a:b" a
// slash precedes the colon, so none is needed.
INSTANTIATE_TEST_SUITE_P(Cases, LinkEscapeTest,
                         testing::Values(TextCase{"index.0fd3f2b0.js", "index.0fd3f2b0.js"},
                                         TextCase{"assets/", "assets/"}, TextCase{"a b", "a%20b"},
                                         TextCase{"100%", "100%25"}, TextCase{"q?x#y", "q%3Fx%23y"},
                                         TextCase{"<b>\"'", "%3Cb%3E%22%27"},
                                         TextCase{"a:b", "./a:b"}, TextCase{"x/a:b", "x/a:b"},
                                         TextCase{"\xE4\xB8\xAD", "%E4%B8%AD"}));

TEST(EscapeHtmlTest, EscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(EscapeHtml(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(EscapeHtml("中文 plain"), "中文 plain");
}

}  // namespace
}  // namespace tessivane::web
