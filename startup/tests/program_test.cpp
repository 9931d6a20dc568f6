// The real tessivane executable: the command-line outcomes that end it before anything starts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/subprocess.h"

namespace tessivane {
namespace {

using test_support::RunProgram;

// The program names itself in its usage text by argv[0], so the expected text is built from the
// same string.
std::string UsageFor(const std::string& program) {
  return "Usage of " + program + ":\n  -d\tenable debug mode\n  -l\tload from local resource\n";
}

// An empty `invokedAs` stands for the executable's own path. `firstLines` is empty for the help
// cases, which exit with 0; a rejected flag exits with 2 and puts one error line there.
struct ProgramCase {
  std::string invokedAs;  // argv[0]
  std::vector<std::string> arguments;
  int exitStatus;
  std::string firstLines;  // standard error before the usage text
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << (c.invokedAs.empty() ? "tessivane" : c.invokedAs);
  for (const auto& argument : c.arguments) *os << " " << argument;
}

class ProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, WritesUsageToStandardErrorAndExits) {
  const ProgramCase& c = GetParam();
  // The binary that runs is the same in each case and only argv[0] varies, so
  // `./somewhere/else/tessivane` need not exist.
  std::vector<std::string> argv{c.invokedAs.empty() ? TESSIVANE_EXECUTABLE : c.invokedAs};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());

  const auto finished = RunProgram(TESSIVANE_EXECUTABLE, argv);

  ASSERT_FALSE(finished.timedOut);
  EXPECT_EQ(finished.exitStatus, c.exitStatus);
  EXPECT_EQ(finished.standardError, c.firstLines + UsageFor(argv[0]));
  EXPECT_EQ(finished.standardOutput, "");
}

// In `--help -x` the help flag wins: the undefined `-x` after it goes unreported. In `-l ---d` the
// valid first flag does not keep the malformed second one from ending the run.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProgramTest,
    testing::Values(ProgramCase{"", {"-h"}, 0, ""}, ProgramCase{"", {"--help", "-x"}, 0, ""},
                    ProgramCase{"./somewhere/else/tessivane", {"-help"}, 0, ""},
                    ProgramCase{"", {"-x"}, 2, "flag provided but not defined: -x\n"},
                    ProgramCase{"", {"-d=maybe"}, 2, "invalid boolean flag d: parse error\n"},
                    ProgramCase{"", {"-l", "---d"}, 2, "bad flag syntax: ---d\n"}));

}  // namespace
}  // namespace tessivane
