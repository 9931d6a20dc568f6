/*
 * Checks the parts of a panic report: cutting a function's text into scope and name, laying out
 * the message with its stack, and capturing the stack of the calling thread. The layouts are
 * compared as whole strings over fixed frames, so any change of spacing or colour shows up here.
 */
#include "web/failure_report.h"

#include <gtest/gtest.h>

namespace tessivane::web {
namespace {

struct SplitCase {
  std::string function;
  std::string qualifier;
  std::string name;
};

class SplitFunctionTest : public testing::TestWithParam<SplitCase> {};

// The qualifier keeps its closing "::", so the two parts joined give the input back.
TEST_P(SplitFunctionTest, SplitsAtTheLastScopeBeforeTheParameters) {
  const FunctionParts parts = SplitFunction(GetParam().function);
  EXPECT_EQ(parts.qualifier, GetParam().qualifier);
  EXPECT_EQ(parts.name, GetParam().name);
}

// Scope marks inside parameters or template arguments must not be taken for the split. The
// parentheses of "(anonymous namespace)" and "operator()" do not start the parameter list either.
// Text without a scope, such as a bare address, is all name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFunctionTest,
    testing::Values(
        SplitCase{"tessivane::web::FileServing::Serve(tessivane::web::ResponseWriter&) const",
                  "tessivane::web::FileServing::", "Serve(tessivane::web::ResponseWriter&) const"},
        SplitCase{"main", "", "main"}, SplitCase{"0x00007f00deadbeef", "", "0x00007f00deadbeef"},
        SplitCase{"std::vector<std::pair<int, a::b>>::push_back(a::b const&)",
                  "std::vector<std::pair<int, a::b>>::", "push_back(a::b const&)"},
        SplitCase{"ns::(anonymous namespace)::Run(int)", "ns::(anonymous namespace)::", "Run(int)"},
        SplitCase{"ns::Outer::operator()(int) const", "ns::Outer::", "operator()(int) const"}));

// The middle frame has no source location, as for code without debug information, and gets no file
// line in the report.
const std::vector<StackFrame> kFrames = {
    {"tessivane::web::Inner::Fail(int)", "/src/web/inner.cpp", 12},
    {"0x7f00deadbeef", "", 0},
    {"Outer()", "/src/web/outer.cpp", 34},
};

TEST(FailureReportTest, PlainLayout) {
  // The first frame carries the arrows and is set off by a blank line; the others are indented by
  // the same width.
  EXPECT_EQ(RenderFailureReport("it broke", kFrames, false),
            "\n panic: it broke\n \n"
            " -> tessivane::web::Inner::Fail(int)\n"
            " ->   /src/web/inner.cpp:12\n\n"
            "    0x7f00deadbeef\n"
            "    Outer()\n"
            "      /src/web/outer.cpp:34\n");
}

TEST(FailureReportTest, ColouredLayout) {
  // Scope, name, directory, file name and line number each get their own colour, with others for
  // the first frame than for the rest. Outer() has no scope, which leaves an empty colour pair
  // before it. The frame without a location stays plain.
  EXPECT_EQ(
      RenderFailureReport("it broke", kFrames, true),
      "\n\x1b[36;1m panic: \x1b[0m\x1b[34;1mit broke\x1b[0m\n \n"
      "\x1b[31;1m -> \x1b[0m\x1b[35;1mtessivane::web::Inner::\x1b[0m\x1b[31;1mFail(int)\x1b[0m\n"
      "\x1b[31;1m ->   "
      "\x1b[0m\x1b[37;1m/src/web/\x1b[0m\x1b[31;1minner.cpp\x1b[0m\x1b[35;1m:12\x1b[0m\n\n"
      "    0x7f00deadbeef\n"
      "    \x1b[33m\x1b[0m\x1b[32;1mOuter()\x1b[0m\n"
      "      \x1b[37;1m/src/web/\x1b[0m\x1b[36;1mouter.cpp\x1b[0m\x1b[32;1m:34\x1b[0m\n");
}

TEST(FailureReportTest, StackWithoutSourceLocationsIsWrittenUndecorated) {
  // When no frame has a location, arrows, indentation and frame colours are dropped, but the
  // heading keeps its colours.
  EXPECT_EQ(RenderFailureReport("x", {{"0x1", "", 0}, {"0x2", "", 0}}, true),
            "\n\x1b[36;1m panic: \x1b[0m\x1b[34;1mx\x1b[0m\n \n0x1\n0x2\n");
}

// Kept out of line so that it has a frame of its own to be found at the top of the stack.
[[gnu::noinline]] std::vector<StackFrame> CaptureHere() { return CaptureStack(0); }

TEST(FailureReportTest, CapturesTheCallingThreadWithSourceLines) {
  const std::vector<StackFrame> frames = CaptureHere();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front().function.find("CaptureHere"), std::string::npos)
      << frames.front().function;
  // File and line come from debug information, so the test binary has to be built with it.
  EXPECT_NE(frames.front().file.find("failure_report_test.cpp"), std::string::npos)
      << frames.front().file;
  EXPECT_GT(frames.front().line, 0);
}

}  // namespace
}  // namespace tessivane::web
