/*
 * Tests the STOMP codec in both directions, on strings alone. Reading cases feed chunks to a
 * FrameReader and collect frames until it wants more input or reports an error; escaping cases go
 * from raw to escaped and back; serializing cases compare exact bytes. The last test joins the
 * halves by reading what SerializeFrame wrote. The protocol version matters throughout, since it
 * decides which escapes exist.
 */
#include "demo/stomp_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessivane::demo {
namespace {

using namespace std::string_literals;

// Headers are a list, not a map, so their order and repetitions are compared too.
struct ExpectedFrame {
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ReadCase {
  std::string name;
  std::vector<std::string> chunks;  // appended one after the other, reading after each
  std::vector<ExpectedFrame> frames;
  std::string error;  // part of the error message, or empty when none is expected
  StompVersion version = StompVersion::kV1_0;
  std::size_t heartBeats = 0;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Splits text into one-byte chunks: the hardest way for frames to arrive.
std::vector<std::string> ByteByByte(const std::string& text) {
  std::vector<std::string> chunks;
  // Builds a one-character string from a count and a character, which works for NUL as well.
  for (char c : text) chunks.emplace_back(1, c);
  return chunks;
}

class FrameReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Next has three outcomes: an error, a frame, or success without a frame, which means more bytes
// are needed. After each chunk the reader is drained, because one chunk may complete several
// frames. The first error stops the reading for good, but frames read before it are still
// compared.
TEST_P(FrameReaderTest, ReadsFramesAsTheyArrive) {
  const ReadCase& test = GetParam();
  // The limit of 64 bytes is what the oversize cases below are built around.
  FrameReader reader(64);
  reader.SetVersion(test.version);
  std::vector<StompFrame> frames;
  std::string error;
  for (const std::string& chunk : test.chunks) {
    reader.Append(chunk);
    while (error.empty()) {
      auto next = reader.Next();
      if (!next) {
        error = next.error().message();
      } else if (next->has_value()) {
        frames.push_back(**next);
      } else {
        break;
      }
    }
  }
  if (test.error.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(test.error), std::string::npos) << error;
  }
  // An ASSERT, so that the loop never indexes past the shorter list.
  ASSERT_EQ(frames.size(), test.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].command, test.frames[i].command);
    EXPECT_EQ(frames[i].headers, test.frames[i].headers);
    EXPECT_EQ(frames[i].body, test.frames[i].body);
  }
  EXPECT_EQ(reader.HeartBeats(), test.heartBeats);
}

// The s suffix keeps the NUL in the string; converted from a plain literal, the text would end
// before it.
const std::string kSubscribe = "SUBSCRIBE\nid:sub-0\ndestination:/topic/a\n\n\0"s;
const ExpectedFrame kSubscribeFrame{
    "SUBSCRIBE", {{"id", "sub-0"}, {"destination", "/topic/a"}}, ""};

// HeartBeatsBetweenFrames counts three: "\n", then "\r\n" as one, then the newline after the
// frame's NUL. With content-length the body may hold NULs, but the byte after it must be one:
// length 1 with "ab" finds "b" there and fails. The limit covers the whole frame: 6 bytes of
// "SEND\n\n", 57 of body and the NUL make exactly 64, which passes. A content-length of 1000 is
// refused before any body arrives, and a frame that never ends fails instead of being buffered on.
// MissingNulWaits expects neither a frame nor an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReaderTest,
    ::testing::Values(
        ReadCase{"OneFrame", {kSubscribe}, {kSubscribeFrame}, ""},
        ReadCase{"SplitByteByByte", ByteByByte(kSubscribe), {kSubscribeFrame}, ""},
        ReadCase{"TwoFramesInOneChunk",
                 {kSubscribe + "DISCONNECT\nreceipt:close-1\n\n\0"s},
                 {kSubscribeFrame, {"DISCONNECT", {{"receipt", "close-1"}}, ""}},
                 ""},
        ReadCase{"HeartBeatsBetweenFrames",
                 {"\n", "\r\n" + kSubscribe + "\n"},
                 {kSubscribeFrame},
                 "",
                 StompVersion::kV1_0,
                 3},
        ReadCase{"CarriageReturnLineEnds",
                 {"SEND\r\ndestination:/q\r\n\r\nhi\0"s},
                 {{"SEND", {{"destination", "/q"}}, "hi"}},
                 ""},
        ReadCase{"BodyUpToNul",
                 {"SEND\ndestination:/q\n\n{\"a\":1}\0"s},
                 {{"SEND", {{"destination", "/q"}}, "{\"a\":1}"}},
                 ""},
        ReadCase{"ContentLengthBodyHoldsNul",
                 {"SEND\ncontent-length:3\n\na\0b\0"s},
                 {{"SEND", {{"content-length", "3"}}, "a\0b"s}},
                 ""},
        ReadCase{"RepeatedHeadersAllKept",
                 {"SEND\nx:1\nx:2\n\n\0"s},
                 {{"SEND", {{"x", "1"}, {"x", "2"}}, ""}},
                 ""},
        ReadCase{"EmptyValueAndColonInValue",
                 {"SEND\ne:\nurl:ws://h:1\n\n\0"s},
                 {{"SEND", {{"e", ""}, {"url", "ws://h:1"}}, ""}},
                 ""},
        ReadCase{"MissingNulWaits", {"SEND\n\nno end yet"}, {}, ""},
        ReadCase{"Unescapes12",
                 {"SUBSCRIBE\nid:a\\cb\\\\c\\nd\\re\n\n\0"s},
                 {{"SUBSCRIBE", {{"id", "a:b\\c\nd\re"}}, ""}},
                 "",
                 StompVersion::kV1_2},
        ReadCase{"KeepsEscapesIn10",
                 {"SUBSCRIBE\nid:a\\cb\n\n\0"s},
                 {{"SUBSCRIBE", {{"id", "a\\cb"}}, ""}},
                 ""},
        ReadCase{"ConnectNeverUnescaped",
                 {"CONNECT\nlogin:a\\cb\n\n\0"s},
                 {{"CONNECT", {{"login", "a\\cb"}}, ""}},
                 "",
                 StompVersion::kV1_2},
        ReadCase{"UndefinedEscape",
                 {"SUBSCRIBE\nid:a\\tb\n\n\0"s},
                 {},
                 "undefined escape",
                 StompVersion::kV1_2},
        ReadCase{"CarriageReturnEscapeIsNot11",
                 {"SUBSCRIBE\nid:a\\rb\n\n\0"s},
                 {},
                 "undefined escape",
                 StompVersion::kV1_1},
        ReadCase{"HeaderWithoutColon", {"CONNECT\ngarbage\n\n\0"s}, {}, "malformed header"},
        ReadCase{"HeaderWithoutName", {"CONNECT\n:value\n\n\0"s}, {}, "malformed header"},
        ReadCase{
            "ContentLengthNotANumber", {"SEND\ncontent-length:ten\n\n\0"s}, {}, "content-length"},
        ReadCase{"ContentLengthNegative", {"SEND\ncontent-length:-1\n\n\0"s}, {}, "content-length"},
        ReadCase{"ContentLengthWithoutNul",
                 {"SEND\ncontent-length:1\n\nab\0"s},
                 {},
                 "does not end with NUL"},
        ReadCase{"ContentLengthBeyondLimit",
                 {"SEND\ncontent-length:1000\n\n"},
                 {},
                 "larger than 64 bytes"},
        ReadCase{"OversizedWithoutNul",
                 {"SEND\n\n" + std::string(100, 'x')},
                 {},
                 "larger than 64 bytes"},
        ReadCase{
            "OversizedHeaders", {"SEND\nh:" + std::string(100, 'x')}, {}, "larger than 64 bytes"},
        ReadCase{"OversizedWithNul",
                 {"SEND\n\n" + std::string(100, 'x') + "\0"s},
                 {},
                 "larger than 64 bytes"},
        ReadCase{"FrameAtTheLimit",
                 {"SEND\n\n" + std::string(57, 'x') + "\0"s},
                 {{"SEND", {}, std::string(57, 'x')}},
                 ""}),
    [](const auto& info) { return info.param.name; });

// The version applies to both directions.
struct EscapeCase {
  std::string raw;
  StompVersion version;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.escaped; }

class HeaderEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Checking the way back as well catches an escape that one side knows and the other doesn't.
TEST_P(HeaderEscapeTest, EscapesAndUnescapesBack) {
  const EscapeCase& test = GetParam();
  EXPECT_EQ(EscapeHeaderValue(test.raw, test.version), test.escaped);
  auto back = UnescapeHeaderValue(test.escaped, test.version);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, test.raw);
}

// A colon becomes \c and a backslash is doubled, so the text can be restored without ambiguity.
// The 1.0 case must come out unchanged, because that version has no escapes. A carriage return
// appears only in a 1.2 case, as 1.1 doesn't define \r. Multi-byte UTF-8 characters pass through
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderEscapeTest,
    ::testing::Values(EscapeCase{"/topic/a:b", StompVersion::kV1_2, "/topic/a\\cb"},
                      EscapeCase{"a\\b\nc\rd", StompVersion::kV1_2, "a\\\\b\\nc\\rd"},
                      EscapeCase{"a:b\\c\nd", StompVersion::kV1_1, "a\\cb\\\\c\\nd"},
                      EscapeCase{"a:b\\c\nd", StompVersion::kV1_0, "a:b\\c\nd"},
                      EscapeCase{"设备:1", StompVersion::kV1_2, "设备\\c1"}));

// The same frame is written for two versions: only the colon in the header value differs, while
// content-length counts the two bytes of "{}" in both.
TEST(SerializeFrameTest, WritesHeadersBodyLengthAndNul) {
  StompFrame message{"MESSAGE", {{"destination", "/topic/a:b"}}, "{}"};
  EXPECT_EQ(SerializeFrame(message, StompVersion::kV1_2),
            "MESSAGE\ndestination:/topic/a\\cb\ncontent-length:2\n\n{}\0"s);
  EXPECT_EQ(SerializeFrame(message, StompVersion::kV1_0),
            "MESSAGE\ndestination:/topic/a:b\ncontent-length:2\n\n{}\0"s);
}

// STOMP leaves CONNECT and CONNECTED unescaped even in 1.2, so the colon in "demo:1" stays and the
// reader must split at the first one.
TEST(SerializeFrameTest, ConnectedIsNeverEscapedAndEmptyBodyHasNoLength) {
  StompFrame connected{"CONNECTED", {{"server", "demo:1"}}, ""};
  EXPECT_EQ(SerializeFrame(connected, StompVersion::kV1_2), "CONNECTED\nserver:demo:1\n\n\0"s);
}

// The values hold what could break a frame: a colon, a backslash, a newline, and a NUL in the body
// that survives only thanks to content-length. Headers are looked up by name because the frame
// read back also has the content-length that the writer added.
TEST(SerializeFrameTest, ReadsBackWhatItWrites) {
  StompFrame original{
      "MESSAGE", {{"subscription", "s:1"}, {"destination", "/t\\x\n"}}, "body\0with nul"s};
  FrameReader reader(1024);
  reader.SetVersion(StompVersion::kV1_2);
  reader.Append(SerializeFrame(original, StompVersion::kV1_2));
  auto read = reader.Next();
  // Both levels are checked before the dereferences below: no error, and a complete frame.
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->body, original.body);
  EXPECT_EQ(*(*read)->Header("subscription"), "s:1");
  EXPECT_EQ(*(*read)->Header("destination"), "/t\\x\n");
}

}  // namespace
}  // namespace tessivane::demo
