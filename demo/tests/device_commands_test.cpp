/*
 * Checks RunCommand on its own, without a server: it takes a command body and the names of the
 * fields set so far, and returns an acknowledgement in JSON together with the changes to make. The
 * table covers acceptance and refusal, and the plain tests cover the returned values, text that is
 * not JSON and the two limits. The function gets its history as an argument, so each call stands
 * alone and the tests can run in any order.
 */
#include "demo/device_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessivane::demo {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct CommandCase {
  std::string name;
  std::string body;
  bool ok;
  std::string error;  // a part of the refusal's reason
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class RunCommandTest : public ::testing::TestWithParam<CommandCase> {};

// Every command is acknowledged with the command itself (as JSON when it parses), and a refused
// one changes nothing.
TEST_P(RunCommandTest, AcknowledgesWithTheOutcome) {
  const CommandCase& test = GetParam();
  // The empty second argument means that no earlier command has set a field.
  CommandOutcome outcome = RunCommand(test.body, {});
  // Parsing throws if the acknowledgement is not valid JSON, which fails the test for refused
  // commands as well as accepted ones.
  Json ack = Json::parse(outcome.ack);
  EXPECT_EQ(outcome.ok, test.ok);
  EXPECT_EQ(ack.at("ok"), test.ok);
  if (test.ok) {
    EXPECT_TRUE(ack.at("error").is_null());
    // Both sides are compared as parsed values, so spacing and the order of keys do not matter.
    EXPECT_EQ(ack.at("ack"), Json::parse(test.body));
  } else {
    EXPECT_NE(ack.at("error").get<std::string>().find(test.error), std::string::npos)
        << ack.at("error");
    // A refusal must carry no change at all, so that a caller applying the outcome's members has
    // nothing to apply.
    EXPECT_FALSE(outcome.interval);
    EXPECT_TRUE(outcome.fields.empty());
    EXPECT_FALSE(outcome.pong);
  }
}

// The interval limits are inclusive: 100 and 60000 pass, 99 and 60001 do not. A fraction and a
// number in quotes are refused by type, before any range matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandTest,
    ::testing::Values(
        CommandCase{"Ping", R"({"ping":42})", true, ""},
        CommandCase{"Interval", R"({"interval_ms":200})", true, ""},
        CommandCase{"LowestInterval", R"({"interval_ms":100})", true, ""},
        CommandCase{"HighestInterval", R"({"interval_ms":60000})", true, ""},
        CommandCase{"Set", R"({"set":{"mode":"eco","level":3}})", true, ""},
        CommandCase{"Several", R"({"interval_ms":500,"ping":"x"})", true, ""},
        CommandCase{"IntervalTooShort", R"({"interval_ms":99})", false, "from 100 to 60000"},
        CommandCase{"IntervalTooLong", R"({"interval_ms":60001})", false, "from 100 to 60000"},
        CommandCase{"IntervalFraction", R"({"interval_ms":150.5})", false, "whole number"},
        CommandCase{"IntervalText", R"({"interval_ms":"200"})", false, "whole number"},
        CommandCase{"UnknownKey", R"({"reboot":true})", false, "unknown command \"reboot\""},
        // One bad member refuses the good ones beside it too.
        CommandCase{"GoodBesideBad", R"({"ping":1,"reboot":true})", false, "unknown command"},
        CommandCase{"SetNotObject", R"({"set":5})", false, "object of fields"},
        CommandCase{"SetOwnField", R"({"set":{"counter":1}})", false, "counter is kept"},
        CommandCase{"NotAnObject", R"([1,2])", false, "JSON object"},
        CommandCase{"EmptyObject", R"({})", false, "JSON object"},
        CommandCase{"NotJson", "hello", false, "not JSON: "},
        CommandCase{"Truncated", R"({"ping":)", false, "not JSON: "}),
    [](const auto& info) { return info.param.name; });

TEST(RunCommandTest, NamesWhatToChange) {
  CommandOutcome outcome = RunCommand(
      R"({"interval_ms":250,"set":{"mode":"eco","nested":{"a":[1,2]}},"ping":[1,"两"]})", {});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.interval, 250ms);
  // Field values are kept as JSON text and not as plain strings, so eco keeps its quotes and the
  // nested object stays compact.
  EXPECT_EQ(outcome.fields, (std::vector<std::pair<std::string, std::string>>{
                                {"mode", "\"eco\""}, {"nested", R"({"a":[1,2]})"}}));
  EXPECT_EQ(outcome.pong, R"({"pong":[1,"两"]})");
}

TEST(RunCommandTest, NotJsonIsAcknowledgedAsTheTextItWas) {
  CommandOutcome outcome = RunCommand("on\xff", {});
  // The parser rejects invalid UTF-8, so copying the 0xFF byte unchanged into the acknowledgement
  // would make this line throw.
  Json ack = Json::parse(outcome.ack);
  EXPECT_EQ(ack.at("ack"), "on\xef\xbf\xbd");  // the invalid byte as U+FFFD
  EXPECT_FALSE(outcome.ok);
}

TEST(RunCommandTest, RefusesACommandOverTheSizeLimitWithoutReadingIt) {
  // The text around the filler is 9 bytes before and 2 after, so this body is 11 bytes over the
  // limit.
  std::string body = R"({"ping":")" + std::string(kMaxCommandBytes, 'x') + R"("})";
  Json ack = Json::parse(RunCommand(body, {}).ack);
  // An oversized command is not echoed back; null takes its place.
  EXPECT_TRUE(ack.at("ack").is_null());
  EXPECT_EQ(ack.at("ok"), false);
  EXPECT_NE(ack.at("error").get<std::string>().find("more than 65536"), std::string::npos);
  // With the same 11 bytes around it, filler of kMaxCommandBytes - 12 gives a body one byte below
  // the limit.
  std::string fits = R"({"ping":")" + std::string(kMaxCommandBytes - 12, 'x') + R"("})";
  EXPECT_TRUE(RunCommand(fits, {}).ok);
}

// The limit counts fields set by earlier commands; setting one again does not count twice.
TEST(RunCommandTest, LimitsTheFieldsSetAcrossCommands) {
  std::vector<std::string> alreadySet;
  // Fills the allowance exactly with f0, f1 and so on, so setting f0 again still fits while one
  // new name is one too many.
  for (std::size_t i = 0; i < kMaxSetFields; ++i) alreadySet.push_back("f" + std::to_string(i));
  EXPECT_TRUE(RunCommand(R"({"set":{"f0":1}})", alreadySet).ok);
  CommandOutcome refused = RunCommand(R"({"set":{"another":1}})", alreadySet);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.fields.empty());
}

}  // namespace
}  // namespace tessivane::demo
