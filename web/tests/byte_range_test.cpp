/*
 * Checks how Range header values are parsed against a file size, how Content-Range is written, and
 * how overlap and total length are worked out. A ByteRange is a start and a length, while the
 * header names first and last byte, so "0-9" becomes {0, 10}.
 */
#include "web/byte_range.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessivane::web {
namespace {

struct RangeCase {
  std::string header;
  std::int64_t size;
  RangeOutcome outcome;
  std::vector<ByteRange> ranges;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case.
void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << '"' << c.header << "\" size " << c.size;
}

class ParseRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeTest, ParsesAgainstTheSize) {
  const ParsedRanges parsed = ParseRange(GetParam().header, GetParam().size);
  EXPECT_EQ(parsed.outcome, GetParam().outcome);
  EXPECT_EQ(parsed.ranges, GetParam().ranges);
}

constexpr auto kOk = RangeOutcome::kOk;
constexpr auto kInvalid = RangeOutcome::kInvalid;
constexpr auto kNoOverlap = RangeOutcome::kNoOverlap;

// With 100 bytes, "50-500" is cut at byte 99, and "-500" asks for more than there is and gets
// everything. A range starting at or past the end is dropped while another fits; with none left
// the outcome is kNoOverlap. One malformed item spoils the whole header, even after a good one. A
// number too large for 64 bits is invalid, but the largest 64-bit value is a valid end and must be
// clamped without overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRangeTest,
    testing::Values(
        RangeCase{"", 100, kOk, {}}, RangeCase{"bytes=0-9", 100, kOk, {{0, 10}}},
        RangeCase{"bytes=90-", 100, kOk, {{90, 10}}}, RangeCase{"bytes=-10", 100, kOk, {{90, 10}}},
        RangeCase{"bytes=-500", 100, kOk, {{0, 100}}},
        RangeCase{"bytes=50-500", 100, kOk, {{50, 50}}},
        RangeCase{"bytes= 0-0 , 2-3 ,", 100, kOk, {{0, 1}, {2, 2}}},
        RangeCase{"bytes=0-1,200-300", 100, kOk, {{0, 2}}}, RangeCase{"bytes=", 100, kOk, {}},
        RangeCase{"bytes=100-", 100, kNoOverlap, {}},
        RangeCase{"bytes=200-300,400-", 100, kNoOverlap, {}},
        RangeCase{"bytes=-0", 100, kNoOverlap, {}}, RangeCase{"bytes=0-", 0, kNoOverlap, {}},
        RangeCase{"items=0-9", 100, kInvalid, {}}, RangeCase{"bytes=9-0", 100, kInvalid, {}},
        RangeCase{"bytes=5", 100, kInvalid, {}}, RangeCase{"bytes=-", 100, kInvalid, {}},
        RangeCase{"bytes=+1-2", 100, kInvalid, {}}, RangeCase{"bytes=1--2", 100, kInvalid, {}},
        RangeCase{"bytes=0x10-", 100, kInvalid, {}}, RangeCase{"bytes=0-1,junk", 100, kInvalid, {}},
        RangeCase{"bytes=99999999999999999999-", 100, kInvalid, {}},
        RangeCase{"bytes=-99999999999999999999", 100, kInvalid, {}},
        RangeCase{"bytes=0-9223372036854775807", 100, kOk, {{0, 100}}}));

TEST(ByteRangeTest, ContentRangeNamesFirstAndLastByte) {
  EXPECT_EQ((ByteRange{0, 500}).ContentRange(1234), "bytes 0-499/1234");
  EXPECT_EQ((ByteRange{1233, 1}).ContentRange(1234), "bytes 1233-1233/1234");
}

TEST(ByteRangeTest, OverlapMeansASharedByteInAnyOrder) {
  EXPECT_FALSE(RangesOverlap({}));
  EXPECT_FALSE(RangesOverlap({{0, 1}}));
  // Neighbours do not overlap: the first covers byte 0, the second byte 1.
  EXPECT_FALSE(RangesOverlap({{0, 1}, {1, 1}}));
  EXPECT_FALSE(RangesOverlap({{50, 10}, {0, 10}, {20, 5}}));
  EXPECT_TRUE(RangesOverlap({{0, 1}, {0, 1}}));
  // These cover bytes 10 to 19 and 0 to 10, sharing byte 10.
  EXPECT_TRUE(RangesOverlap({{10, 10}, {0, 11}}));
  EXPECT_TRUE(RangesOverlap({{0, 100}, {50, 1}}));
}

TEST(ByteRangeTest, TotalLengthSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Shared bytes count twice: 10 + 10, though just 15 differ.
  EXPECT_EQ(TotalLength({{0, 10}, {5, 10}}), 20);
  EXPECT_EQ(TotalLength({{0, kMax}, {0, kMax}}), kMax);
}

}  // namespace
}  // namespace tessivane::web
