/*
 * Compares CleanPath's results with a table of absolute, relative and odd paths, given purely as
 * text.
 */
#include "common/path.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivane {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

class CleanPathTest : public testing::TestWithParam<TextCase> {};

TEST_P(CleanPathTest, ResolvesLexically) {
  EXPECT_EQ(CleanPath(GetParam().input), GetParam().expected);
}

// In "/resources/web/../../../etc/passwd" two ".." remove the two folders and the third has no
// effect at the root. The path with a NUL is built with its length, 7, so the ".." removes the
// whole component "a\0b".
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTest,
    testing::Values(TextCase{"", "."}, TextCase{"/", "/"}, TextCase{"//", "/"},
                    TextCase{"/a/b/", "/a/b"}, TextCase{"/a//b", "/a/b"},
                    TextCase{"/a/./b/.", "/a/b"}, TextCase{"/a/b/../c", "/a/c"},
                    TextCase{"/resources/web/../../../etc/passwd", "/etc/passwd"},
                    TextCase{"/..", "/"}, TextCase{"/../..//x/..", "/"},
                    TextCase{"a/../../b", "../b"}, TextCase{"..", ".."}, TextCase{"./", "."},
                    TextCase{"/a/...", "/a/..."}, TextCase{"/..a/b..", "/..a/b.."},
                    TextCase{std::string("/a\0b/..", 7), "/"}));

}  // namespace
}  // namespace tessivane
