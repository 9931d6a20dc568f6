/*
 * Checks the command-line parser with a table of argument lists run through one fixed set of
 * switches, and the usage text with a second set. Each table row binds fresh local variables,
 * parses, and compares the outcome, the first message line and, after a successful parse, the
 * values and leftover arguments.
 */
#include "common/switches.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessivane {
namespace {

constexpr auto kGo = ParseOutcome::kContinue;
constexpr auto kFail = ParseOutcome::kFailed;

// The demo device's kind of switch set: string and integer values, given only after "=".
struct ValueCase {
  std::vector<const char*> arguments;
  // Like port and remaining, compared only when the outcome is kContinue, so the "" and 0 in
  // failing rows are not checked.
  std::string dir;
  std::int64_t port;
  ParseOutcome outcome;
  std::string message;  // first line of the messages
  std::vector<std::string> remaining;
};

// GoogleTest finds this through argument-dependent lookup and shows the arguments of a row instead
// of the struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << "[";
  for (const char* argument : c.arguments) *os << " " << argument;
  *os << " ]";
}

class ValueSwitchTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueSwitchTest, ParsesValuesAfterEqualsOnly) {
  const ValueCase& c = GetParam();
  std::string dir = "web";
  std::int64_t port = 8080;
  bool verbose = false;
  Switches switches("demo");
  switches.String("dir", &dir, "page directory");
  switches.Int("port", &port, "port to listen on");
  switches.Bool("v", &verbose, "verbose");
  std::ostringstream messages;

  const ParseOutcome outcome = switches.Parse(c.arguments, messages);

  EXPECT_EQ(outcome, c.outcome);
  // Without a newline, find returns npos and substr keeps the whole text, so no output matches an
  // empty message.
  EXPECT_EQ(messages.str().substr(0, messages.str().find('\n')), c.message);
  if (outcome == ParseOutcome::kContinue) {
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(switches.Remaining(), c.remaining);
  }
}

// Parsing stops at the first argument that is not a switch: in "-v rest -port=1" the port stays
// 8080 and both later words remain. A lone "--" also ends the switches but is itself dropped. One
// sign is accepted, so +7 gives 7 while +-5 is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ValueSwitchTest,
    testing::Values(
        ValueCase{{}, "web", 8080, kGo, "", {}},
        ValueCase{{"-dir=/tmp/page", "--port=9000"}, "/tmp/page", 9000, kGo, "", {}},
        ValueCase{{"-dir=", "-port=-1"}, "", -1, kGo, "", {}},
        ValueCase{{"-dir=a=b", "-port=+7"}, "a=b", 7, kGo, "", {}},
        ValueCase{{"-v", "rest", "-port=1"}, "web", 8080, kGo, "", {"rest", "-port=1"}},
        ValueCase{{"--", "-v"}, "web", 8080, kGo, "", {"-v"}},
        ValueCase{{"-dir", "x"}, "", 0, kFail, "flag needs an argument: -dir", {}},
        ValueCase{{"-port"}, "", 0, kFail, "flag needs an argument: -port", {}},
        ValueCase{
            {"-port=80a"}, "", 0, kFail, R"(invalid value "80a" for flag -port: parse error)", {}},
        ValueCase{{"-port="}, "", 0, kFail, R"(invalid value "" for flag -port: parse error)", {}},
        ValueCase{
            {"-port=+-5"}, "", 0, kFail, R"(invalid value "+-5" for flag -port: parse error)", {}},
        ValueCase{{"-port=99999999999999999999"},
                  "",
                  0,
                  kFail,
                  R"(invalid value "99999999999999999999" for flag -port: value out of range)",
                  {}}));

// The switches are registered out of order to show the sorting. Defaults of false and 0 are left
// out of the text.
TEST(Switches, UsageListsSwitchesAlphabeticallyWithTheirDefaults) {
  std::string dir = "web";
  std::int64_t port = 8080;
  std::int64_t retries = 0;
  bool verbose = false;
  bool colour = true;
  Switches switches("demo");
  switches.Int("port", &port, "port to listen on");
  switches.Bool("v", &verbose, "verbose");
  switches.String("dir", &dir, "page directory");
  switches.Bool("colour", &colour, "colour output");
  switches.Int("retries", &retries, "retries");
  EXPECT_EQ(switches.Usage(),
            "Usage of demo:\n"
            "  -colour\tcolour output (default true)\n"
            "  -dir=string\tpage directory (default \"web\")\n"
            "  -port=int\tport to listen on (default 8080)\n"
            "  -retries=int\tretries\n"
            "  -v\tverbose\n");
}

}  // namespace
}  // namespace tessivane
