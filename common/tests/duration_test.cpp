/*
 * Compares FormatDuration's text with a table of nanosecond counts that runs from zero to over an
 * hour and includes a negative one.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace tessivane {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  std::int64_t nanos;
  std::string text;
};

class DurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, FormatsWithTheSmallestFittingUnit) {
  EXPECT_EQ(FormatDuration(nanoseconds(GetParam().nanos)), GetParam().text);
}

// Neighbouring cases pin the unit changes: 999 stays in ns and 1'000 becomes 1µs. Fractions lose
// their trailing zeros, so 62'500'000'000 is 1m2.5s, but a full hour still shows its zero minutes
// and seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DurationTest,
    testing::Values(DurationCase{0, "0s"}, DurationCase{1, "1ns"}, DurationCase{999, "999ns"},
                    DurationCase{1'000, "1µs"}, DurationCase{198'612, "198.612µs"},
                    DurationCase{1'500, "1.5µs"}, DurationCase{5'000'000, "5ms"},
                    DurationCase{1'234'567, "1.234567ms"},
                    DurationCase{999'999'999, "999.999999ms"}, DurationCase{1'000'000'000, "1s"},
                    DurationCase{30'000'000'000, "30s"}, DurationCase{62'500'000'000, "1m2.5s"},
                    DurationCase{3'600'000'000'000, "1h0m0s"},
                    DurationCase{3'723'000'000'001, "1h2m3.000000001s"},
                    DurationCase{-5'000'000, "-5ms"}));

}  // namespace
}  // namespace tessivane
