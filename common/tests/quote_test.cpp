/*
 * Checks Quote against a table of inputs and the exact double-quoted text expected for each.
 * Printable text, Chinese and emoji included, passes through, while quotes, backslashes, control
 * bytes, invalid UTF-8 and invisible characters come out as escapes.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

namespace tessivane {
namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesLikeTheLogAndStoreMessagesNeed) {
  EXPECT_EQ(Quote(GetParam().input), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTest,
                         testing::Values(QuoteCase{"", R"("")"},
                                         QuoteCase{"resources/web", R"("resources/web")"},
                                         QuoteCase{R"(a"b)", R"("a\"b")"},
                                         QuoteCase{R"(C:\dir)", R"("C:\\dir")"},
                                         QuoteCase{"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
                                         QuoteCase{std::string("nul\0x", 5), R"("nul\x00x")"},
                                         QuoteCase{"\x7f\x1b", R"("\x7f\x1b")"},
                                         QuoteCase{"请输入设备UUID", "\"请输入设备UUID\""},
                                         QuoteCase{"bad\xff\xc3", R"("bad\xff\xc3")"},
                                         QuoteCase{"\xc0\xaf", R"("\xc0\xaf")"},  // overlong slash
                                         QuoteCase{"zero\u200bwidth", R"("zero\u200bwidth")"},
                                         QuoteCase{"nbsp\u00a0", R"("nbsp\u00a0")"},
                                         QuoteCase{"\U000E0001", R"("\U000e0001")"},
                                         QuoteCase{"emoji \U0001F600", "\"emoji \U0001F600\""}));

}  // namespace
}  // namespace tessivane
