// The program's command line: every switch it knows, with what each sets or how it ends.

#include "startup/command_line.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessivane {
namespace {

// The text printed for help and after each error. "tessivane" is the argv[0] that the table's test
// passes, and the two switch lines repeat the descriptions registered in ParseCommandLine, so a
// change there has to be made here too.
const std::string kUsage =
    "Usage of tessivane:\n"
    "  -d\tenable debug mode\n"
    "  -l\tload from local resource\n";

// One row of the table, filled in field order; the two defaulted fields at the end let a row leave
// out the driver. The switch values count only where parsing continues: the false for debug in the
// row "-d", "-h", "-x" is not checked.
struct CommandLineCase {
  std::vector<const char*> arguments;  // after the program path
  bool debug;
  bool local;
  int exitStatus;  // 0 also when parsing continues
  ParseOutcome outcome;
  std::string messages;
  bool startedByDriver = false;
  bool automation = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLineCase. It prints a case by its arguments, "-d" and "-h" as "[ -d -h ]", in place of
// the struct's raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << "[";
  for (const char* argument : c.arguments) *os << " " << argument;
  *os << " ]";
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SetsSwitchesOrEndsWithItsStatus) {
  const CommandLineCase& c = GetParam();
  std::vector<const char*> argv{"tessivane"};
  // The arguments go after a program path, because ParseCommandLine drops the first element before
  // it parses.
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandLine commandLine;
  std::ostringstream messages;

  const ParseOutcome outcome = ParseCommandLine(argv, c.startedByDriver, commandLine, messages);

  EXPECT_EQ(outcome, c.outcome);
  // RunApplication turns an ended parse into its exit status with the same function, so this
  // checks what the shell that started the program would see: 0 after help, 2 after an error.
  EXPECT_EQ(ExitStatusFor(outcome), c.exitStatus);
  // Compared in full, so a row with empty messages also proves that nothing was printed.
  EXPECT_EQ(messages.str(), c.messages);
  if (outcome == ParseOutcome::kContinue) {
    EXPECT_EQ(commandLine.debug, c.debug);
    EXPECT_EQ(commandLine.local, c.local);
    EXPECT_EQ(commandLine.automation, c.automation);
  }
}

constexpr auto kGo = ParseOutcome::kContinue;
constexpr auto kHelp = ParseOutcome::kHelp;
constexpr auto kFail = ParseOutcome::kFailed;

// The rows go from accepted switches, through words that end them, to help, errors and automation.
// A repeated switch keeps its last value: "-d=1" then "-d=F" leaves debug off. Whatever ends
// parsing first decides the outcome, so "-h" hides a later "-x", while "-d=yes" fails before a
// later "-h". An unknown switch is reported with one dash and without its value, "--verbose=1" as
// "-verbose", but bad syntax is quoted as typed.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{{}, false, false, 0, kGo, ""},
        CommandLineCase{{"-d"}, true, false, 0, kGo, ""},
        CommandLineCase{{"--d"}, true, false, 0, kGo, ""},
        CommandLineCase{{"-l"}, false, true, 0, kGo, ""},
        CommandLineCase{{"-d", "--l"}, true, true, 0, kGo, ""},
        CommandLineCase{{"-d=false"}, false, false, 0, kGo, ""},
        CommandLineCase{{"--d=0"}, false, false, 0, kGo, ""},
        CommandLineCase{{"-d=T", "-l=FALSE"}, true, false, 0, kGo, ""},
        CommandLineCase{{"-d=True", "-l=t"}, true, true, 0, kGo, ""},
        CommandLineCase{{"-d=1", "-d=F"}, false, false, 0, kGo, ""},
        // A separate word is no value: it ends the switches.
        CommandLineCase{{"-d", "false"}, true, false, 0, kGo, ""},
        CommandLineCase{{"file", "-d"}, false, false, 0, kGo, ""},
        CommandLineCase{{"-", "-d"}, false, false, 0, kGo, ""},
        CommandLineCase{{"--", "-d"}, false, false, 0, kGo, ""},
        CommandLineCase{{"-l", "--", "-x"}, false, true, 0, kGo, ""},
        CommandLineCase{{"-h"}, false, false, 0, kHelp, kUsage},
        CommandLineCase{{"-help"}, false, false, 0, kHelp, kUsage},
        CommandLineCase{{"--h"}, false, false, 0, kHelp, kUsage},
        CommandLineCase{{"--help"}, false, false, 0, kHelp, kUsage},
        CommandLineCase{{"-d", "-h", "-x"}, false, false, 0, kHelp, kUsage},
        CommandLineCase{
            {"-x"}, false, false, 2, kFail, "flag provided but not defined: -x\n" + kUsage},
        CommandLineCase{{"--verbose=1"},
                        false,
                        false,
                        2,
                        kFail,
                        "flag provided but not defined: -verbose\n" + kUsage},
        CommandLineCase{
            {"-D"}, false, false, 2, kFail, "flag provided but not defined: -D\n" + kUsage},
        CommandLineCase{
            {"-dl"}, false, false, 2, kFail, "flag provided but not defined: -dl\n" + kUsage},
        CommandLineCase{
            {"-d=maybe"}, false, false, 2, kFail, "invalid boolean flag d: parse error\n" + kUsage},
        CommandLineCase{
            {"-l="}, false, false, 2, kFail, "invalid boolean flag l: parse error\n" + kUsage},
        CommandLineCase{{"-d=yes", "-h"},
                        false,
                        false,
                        2,
                        kFail,
                        "invalid boolean flag d: parse error\n" + kUsage},
        CommandLineCase{{"---d"}, false, false, 2, kFail, "bad flag syntax: ---d\n" + kUsage},
        CommandLineCase{{"-=d"}, false, false, 2, kFail, "bad flag syntax: -=d\n" + kUsage},
        CommandLineCase{{"--=1"}, false, false, 2, kFail, "bad flag syntax: --=1\n" + kUsage},
        // --automation only from WebKitWebDriver, and only first; otherwise an unknown switch.
        CommandLineCase{{"--automation"}, false, false, 0, kGo, "", true, true},
        CommandLineCase{{"--automation", "-d"}, true, false, 0, kGo, "", true, true},
        CommandLineCase{{"--automation", "-h"}, false, false, 0, kHelp, kUsage, true},
        CommandLineCase{{"--automation"},
                        false,
                        false,
                        2,
                        kFail,
                        "flag provided but not defined: -automation\n" + kUsage},
        CommandLineCase{{"-d", "--automation"},
                        false,
                        false,
                        2,
                        kFail,
                        "flag provided but not defined: -automation\n" + kUsage,
                        true},
        CommandLineCase{{"-automation"},
                        false,
                        false,
                        2,
                        kFail,
                        "flag provided but not defined: -automation\n" + kUsage,
                        true}));

// The heading repeats argv[0] with its folders, not a fixed name or the last part of the path. The
// table cannot show this, since its rows all run as "tessivane".
TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  const std::vector<const char*> argv{"./build/startup/tessivane", "-h"};
  CommandLine commandLine;
  std::ostringstream messages;
  // Asserted rather than expected: unless help ended the parsing, comparing the text below would
  // tell nothing more.
  ASSERT_EQ(ParseCommandLine(argv, false, commandLine, messages), ParseOutcome::kHelp);
  EXPECT_EQ(messages.str(),
            "Usage of ./build/startup/tessivane:\n"
            "  -d\tenable debug mode\n"
            "  -l\tload from local resource\n");
}

}  // namespace
}  // namespace tessivane
