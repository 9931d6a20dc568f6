/*
 * Compares JsonString's quoted literals with a table of plain, escaped and non-ASCII texts.
 */
#include "common/json_string.h"

#include <gtest/gtest.h>

namespace tessivane {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequiresAndNothingElse) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // The text with the NUL is built with its length, 7, since a bare literal would end after "nul".
  // Its last byte, 0x7f, is expected unescaped.
  for (const Case& c : {
           Case{"", R"("")"},
           Case{"plain", R"("plain")"},
           Case{R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
           Case{"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
           Case{std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\x7f\""},
           Case{"温度 21.5°C", "\"温度 21.5°C\""},
           Case{"</script>", R"("</script>")"},
       }) {
    EXPECT_EQ(JsonString(c.text), c.literal);
  }
}

}  // namespace
}  // namespace tessivane
