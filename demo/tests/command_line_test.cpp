/*
 * Checks how ParseDemoCommandLine turns an argument vector into DeviceOptions, a ParseOutcome and
 * message text, and what Instructions then prints for a set of options. A table drives one
 * parameterised test over outcomes and messages, while plain tests look at the parsed values, at
 * which source of a secret wins and at refused secret files. The argument vectors start with the
 * program name, and each parse whose values are checked gets its own DeviceOptions, so no case
 * inherits values from another.
 */
#include "demo/demo_command_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_support/temp_dir.h"

namespace tessivane::demo {
namespace {

struct CommandLineCase {
  std::string name;
  std::vector<const char*> arguments;  // after the program name
  ParseOutcome outcome;
  // An empty string is found at position 0 of any text, so a case that leaves this empty does not
  // check the messages.
  std::string message;  // part of what goes to the message stream
};

// GoogleTest finds this by argument-dependent lookup and prints the case name with a failing
// parameter, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

// The plain TESTs below can share this suite name because the parameterised ones are registered
// under the instantiation prefix, as Cases/DemoCommandLineTest.
class DemoCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(DemoCommandLineTest, ParsesOrRefuses) {
  const CommandLineCase& test = GetParam();
  std::vector<const char*> argv{"tessivane-demo"};
  argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
  DeviceOptions options;
  std::ostringstream messages;
  EXPECT_EQ(ParseDemoCommandLine(argv, options, messages), test.outcome);
  // Only a part of the message is compared, so wording around it may change; the whole text is
  // printed when the part is missing.
  EXPECT_NE(messages.str().find(test.message), std::string::npos) << messages.str();
}

// The rows sit just outside the accepted ranges: 0 and 100001 for the rate, -1 and 65536 for the
// port. StrayArgument puts a good switch first to show that it does not rescue the bad argument
// after it. The lambda turns the name into the test's name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Defaults", {}, ParseOutcome::kContinue, ""},
        CommandLineCase{"Help", {"-help"}, ParseOutcome::kHelp, "-rate"},
        CommandLineCase{"RateZero", {"-rate=0"}, ParseOutcome::kFailed, "invalid value for -rate"},
        CommandLineCase{
            "RateTooHigh", {"--rate=100001"}, ParseOutcome::kFailed, "invalid value for -rate"},
        CommandLineCase{"RateNotANumber", {"-rate=fast"}, ParseOutcome::kFailed, "rate"},
        CommandLineCase{
            "PortTooHigh", {"-port=65536"}, ParseOutcome::kFailed, "invalid value for -port"},
        CommandLineCase{
            "PortNegative", {"-port=-1"}, ParseOutcome::kFailed, "invalid value for -port"},
        CommandLineCase{
            "EmptyToken", {"-token="}, ParseOutcome::kFailed, "invalid value for -token: empty"},
        CommandLineCase{
            "EmptyUuid", {"-uuid="}, ParseOutcome::kFailed, "invalid value for -uuid: empty"},
        CommandLineCase{"StrayArgument",
                        {"-rate=2", "extra"},
                        ParseOutcome::kFailed,
                        "unexpected argument: extra"},
        CommandLineCase{"UnknownSwitch", {"-verbose"}, ParseOutcome::kFailed, "verbose"}),
    [](const auto& info) { return info.param.name; });

TEST(DemoCommandLineTest, SwitchesFillTheOptions) {
  // One and two leading dashes are mixed to show that both are accepted, and the host ::1 shows
  // that colons within a value survive.
  std::vector<const char*> argv{"tessivane-demo", "-host=::1",       "--port=8099", "-token=t-1",
                                "-app-id=a-1",    "-app-secret=s-1", "-uuid=u-1",   "-rate=250"};
  DeviceOptions options;
  std::ostringstream messages;
  ASSERT_EQ(ParseDemoCommandLine(argv, options, messages), ParseOutcome::kContinue)
      << messages.str();
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 8099);
  EXPECT_EQ(options.account.userToken, "t-1");
  EXPECT_EQ(options.account.appId, "a-1");
  EXPECT_EQ(options.account.appSecret, "s-1");
  EXPECT_EQ(options.account.uuid, "u-1");
  EXPECT_EQ(options.messagesPerSecond, 250);
}

// The secrets can stay out of the process list: from a file or the environment.
TEST(DemoCommandLineTest, SecretsComeFromAFileTheEnvironmentOrTheSwitch) {
  // Declared before the parses so that the directory outlives them, since the secret file is read
  // while parsing.
  const test_support::TempDir scratch;
  const std::filesystem::path file =
      scratch.Write("secret.txt", "from-file\nignored second line\n");
  // Kept in a named string because the table below stores its c_str() pointer; a temporary would
  // leave that pointer dangling.
  const std::string fileSwitch = "-app-secret-file=" + file.string();
  const auto environment = [](const char* name) -> std::optional<std::string> {
    // Compared as a string_view, since == on two char pointers would compare addresses and not the
    // text.
    if (std::string_view(name) == "TESSIVANE_DEMO_TOKEN") return "token-from-env";
    if (std::string_view(name) == "TESSIVANE_DEMO_APP_SECRET") return "secret-from-env";
    return std::nullopt;
  };
  struct Case {
    std::vector<const char*> arguments;
    std::string token, appSecret;
  };
  // The rows fix the precedence. The environment fills what no switch names, a file or a plain
  // switch beats the environment, and the file wins when it follows a plain switch. In the second
  // row only the app secret comes from the file, so the token still comes from the environment.
  for (const Case& c :
       {Case{{}, "token-from-env", "secret-from-env"},
        Case{{fileSwitch.c_str()}, "token-from-env", "from-file"},
        Case{{"-token=switched", "-app-secret=switched"}, "switched", "switched"},
        Case{{"-app-secret=switched", fileSwitch.c_str()}, "token-from-env", "from-file"}}) {
    std::vector<const char*> argv{"tessivane-demo"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    DeviceOptions options;
    std::ostringstream messages;
    ASSERT_EQ(ParseDemoCommandLine(argv, options, messages, environment), ParseOutcome::kContinue)
        << messages.str();
    EXPECT_EQ(options.account.userToken, c.token);
    EXPECT_EQ(options.account.appSecret, c.appSecret);
  }
  // Without the environment the defaults hold.
  std::vector<const char*> argv{"tessivane-demo"};
  DeviceOptions options;
  std::ostringstream messages;
  const auto nothing = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  ASSERT_EQ(ParseDemoCommandLine(argv, options, messages, nothing), ParseOutcome::kContinue);
  EXPECT_EQ(options.account.userToken, "demo-token");
  EXPECT_EQ(options.account.appSecret, "demo-secret");
}

TEST(DemoCommandLineTest, AnUnreadableOrEmptySecretFileIsRefused) {
  const test_support::TempDir scratch;
  // The file exists and can be read, but its first line is empty, so it must fail with a different
  // message from the missing file.
  const std::filesystem::path empty = scratch.Write("empty.txt", "\n");
  const std::string emptySwitch = "-token-file=" + empty.string();
  for (const auto& [argument, message] :
       {std::pair<std::string, std::string>{"-token-file=/nonexistent/secret",
                                            "invalid value for -token-file: cannot read"},
        {emptySwitch, "invalid value for -token-file: empty"}}) {
    std::vector<const char*> argv{"tessivane-demo", argument.c_str()};
    DeviceOptions options;
    std::ostringstream messages;
    EXPECT_EQ(ParseDemoCommandLine(argv, options, messages), ParseOutcome::kFailed);
    EXPECT_NE(messages.str().find(message), std::string::npos) << messages.str();
  }
}

TEST(DemoCommandLineTest, EveryStartHandsOutAFreshStompToken) {
  std::vector<const char*> argv{"tessivane-demo"};
  DeviceOptions first, second;
  std::ostringstream messages;
  ASSERT_EQ(ParseDemoCommandLine(argv, first, messages), ParseOutcome::kContinue);
  // The same arguments are parsed twice, so a difference between the two tokens can only come from
  // the parser making a new one each time.
  ASSERT_EQ(ParseDemoCommandLine(argv, second, messages), ParseOutcome::kContinue);
  EXPECT_EQ(first.account.stompToken.size(), 32u);
  EXPECT_NE(first.account.stompToken, second.account.stompToken);
}

TEST(InstructionsTest, NamesWhatToTypeForKelmira) {
  DeviceOptions options;
  options.account = DeviceAccount{"t-1", "a-1", "s-1", "u-1", "stomp"};
  std::string text = Instructions(options, "127.0.0.1:8099");
  // The line breaks inside several expected strings pin the end of the line, so a value with
  // anything appended fails.
  for (std::string expected :
       {"Kelmira边缘计算系统", "目标地址   http://127.0.0.1:8099\n", "用户令牌   t-1\n",
        "设备UUID   u-1\n", "\"连接\"", "one message a second",
        "VITE_ORVESSA_ADDRESS=http://127.0.0.1:8099\n", "-port=8099 ", "App ID \"a-1\"",
        "App Secret \"s-1\"", "send to /app/u-1/commands\n", "{\"ping\":42}"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from:\n" << text;
  }
  // The search is case-sensitive and covers the whole text, so a lower-case "stomp" anywhere in
  // the instructions fails this, while the upper-case word may appear.
  EXPECT_EQ(text.find("stomp"), std::string::npos) << "the STOMP token is the lookup's to hand out";
}

}  // namespace
}  // namespace tessivane::demo
