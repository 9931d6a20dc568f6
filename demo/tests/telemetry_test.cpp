/*
 * Checks the simulator's JSON by parsing it back, and its exact text where the order of fields
 * matters. The simulator keeps state, so consecutive calls to Next on one object show the rising
 * counter, the drifting values and the fields that were set. The time formatter is tested
 * separately on fixed instants.
 */
#include "demo/telemetry.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <set>
#include <sstream>

namespace tessivane::demo {
namespace {

namespace pt = boost::property_tree;
using std::chrono::system_clock;

// Throws on invalid JSON. A ptree keeps each value as text and get converts it, so these tests
// check that a value is readable as a type, not whether it was quoted.
pt::ptree Parse(const std::string& json) {
  std::istringstream in(json);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

TEST(TelemetryTest, ReadingsAreNestedJsonWithARisingCounter) {
  TelemetrySimulator simulator("device-42", 7);
  auto start = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  for (int counter = 1; counter <= 500; ++counter) {
    std::string json = simulator.Next(start + std::chrono::seconds(counter));
    pt::ptree reading;
    // The macro puts its statement in a block of its own, so reading is declared before it.
    ASSERT_NO_THROW(reading = Parse(json)) << json;
    EXPECT_EQ(reading.get<std::string>("uuid"), "device-42");
    EXPECT_EQ(reading.get<int>("counter"), counter);
    double temperature = reading.get<double>("temperature.value");
    EXPECT_TRUE(temperature >= -20 && temperature <= 60) << temperature;
    double humidity = reading.get<double>("humidity.value");
    EXPECT_TRUE(humidity >= 0 && humidity <= 100) << humidity;
    double battery = reading.get<double>("battery.level");
    EXPECT_TRUE(battery >= 0 && battery <= 100) << battery;
    // get throws if the path is missing or its text does not convert, so this checks presence and
    // type without fixing a value.
    EXPECT_NO_THROW(reading.get<bool>("battery.charging"));
    EXPECT_NO_THROW(reading.get<double>("position.latitude"));
    EXPECT_NO_THROW(reading.get<double>("position.longitude"));
    EXPECT_EQ(reading.get<bool>("status.online"), true);
    EXPECT_NO_THROW(reading.get<bool>("status.alarm"));
    EXPECT_NO_THROW(reading.get<bool>("status.doorOpen"));
  }
}

TEST(TelemetryTest, ValuesDriftBetweenReadings) {
  TelemetrySimulator simulator("d", 1);
  auto now = system_clock::now();
  std::set<std::string> temperatures;
  // The time stays the same, so any change comes from the calls themselves.
  for (int i = 0; i < 20; ++i)
    temperatures.insert(Parse(simulator.Next(now)).get<std::string>("temperature.value"));
  EXPECT_GT(temperatures.size(), 1u);
}

TEST(TelemetryTest, UuidIsEscapedIntoValidJson) {
  TelemetrySimulator simulator("a\"b\\c\n设备", 1);
  pt::ptree reading = Parse(simulator.Next(system_clock::now()));
  EXPECT_EQ(reading.get<std::string>("uuid"), "a\"b\\c\n设备");
}

TEST(TelemetryTest, SetFieldsReplaceSimulatedOnesOrFollowThem) {
  TelemetrySimulator simulator("d", 1);
  simulator.Set("mode", R"("eco")");
  simulator.Set("temperature", R"({"value":99})");
  simulator.Set("mode", R"("boost")");
  auto now = system_clock::now();
  // Two rounds show that set fields persist. A simulated field keeps its place, here before
  // humidity; a new one goes to the end, with the value set last.
  for (int i = 0; i < 2; ++i) {
    std::string json = simulator.Next(now);
    EXPECT_NE(json.find(R"("temperature":{"value":99},"humidity")"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(R"(,"mode":"boost"})")) << json;
    EXPECT_NO_THROW(Parse(json)) << json;
  }
  EXPECT_EQ(simulator.SetFieldNames(), (std::vector<std::string>{"mode", "temperature"}));
}

TEST(FormatUtcTimeTest, WritesIsoTimeWithMilliseconds) {
  EXPECT_EQ(FormatUtcTime(system_clock::time_point(std::chrono::milliseconds(0))),
            "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtcTime(system_clock::time_point(std::chrono::milliseconds(1'630'857'781'123))),
            "2021-09-05T16:03:01.123Z");
  // Microseconds are cut off, not rounded: .999999 stays .999 and does not carry into the next
  // second.
  EXPECT_EQ(
      FormatUtcTime(system_clock::time_point(std::chrono::microseconds(1'630'857'781'999'999))),
      "2021-09-05T16:03:01.999Z");
}

}  // namespace
}  // namespace tessivane::demo
