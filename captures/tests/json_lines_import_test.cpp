/*
 * Checks that a JSON Lines file becomes a closed capture, or fails whole with an error naming the
 * line. The import tests write a source file into a temporary directory, import it into a capture
 * folder beside it, and read the result back through the folder and a reader. ISO time parsing is
 * also tested directly, without files.
 */
#include "captures/json_lines_import.h"

#include <gtest/gtest.h>

#include "captures/capture_reader.h"
#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using testing::TestLog;

TEST(JsonLinesImport, ImportsAnExportedFileAsANewClosedCapture) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path() / "captures");
  // The lines vary on purpose: an offset time, a UTC time and plain milliseconds; LF and CRLF
  // endings; an empty line, which adds no message.
  const auto source = dir.Write(
      "boiler night.jsonl",
      R"({"time":"2026-12-14T10:00:00.123+08:00","destination":"/topic/d","headers":{"message-id":"m1","destination":"/topic/d"},"body":{"t":21.5,"big":12345678901234567890}})"
      "\n"
      R"({"time":"2026-12-14T02:00:01Z","destination":"/topic/d","headers":{},"body":"plain text"})"
      "\r\n\n"
      R"({"time":1797213602000,"destination":null,"body":[1,2],"direction":"out"})"
      "\n");
  Result<std::string> id = ImportJsonLines(folder, source);
  ASSERT_TRUE(id) << id.error().message();

  Result<CaptureEntry> entry = folder.Read(*id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->count, 3);
  EXPECT_EQ(entry->header.name, "boiler night");
  // Start and end come from the first and last message, not from the time of import:
  // 10:00:00.123+08:00 is 02:00:00.123 UTC.
  EXPECT_EQ(entry->header.startedAt, 1797213600123);
  EXPECT_EQ(entry->header.endedAt, 1797213602000);
  Result<CaptureReader> reader = CaptureReader::Open(folder.path() / (*id + ".sqlite"));
  Result<MessagePage> page = reader->Read({.limit = 10});
  ASSERT_EQ(page->messages.size(), 3u);
  // Object keys come back sorted, and the integer, too large for a signed 64-bit value, keeps
  // every digit.
  EXPECT_EQ(page->messages[0].body, R"({"big":12345678901234567890,"t":21.5})");
  EXPECT_EQ(page->messages[0].messageId, "m1");
  EXPECT_EQ(page->messages[0].headers, R"([["destination","/topic/d"],["message-id","m1"]])");
  EXPECT_EQ(page->messages[1].body, "plain text");
  EXPECT_EQ(page->messages[1].receivedAt, 1797213601000);
  EXPECT_EQ(page->messages[2].direction, Direction::kOut);
  // A null destination is stored as empty text, whereas a missing one is an error.
  EXPECT_EQ(page->messages[2].destination, "");
}

TEST(JsonLinesImport, ABadLineIsNamedAndLeavesNothingBehind) {
  const std::string good = R"({"time":1000,"destination":"/d","body":"x"})";
  struct Case {
    std::string text;
    std::string error;
  };
  std::string many;
  for (int i = 0; i < 2500; ++i) many += good + "\n";  // past the first committed batches
  const Case cases[] = {
      {good + "\n{broken\n", "第 2 行无法读取：不是有效的 JSON"},
      {"[1,2]\n", "第 1 行无法读取：不是 JSON 对象"},
      {good + "\n\n" + R"({"destination":"/d","body":"x"})", "第 3 行无法读取：缺少 time"},
      {R"({"time":"yesterday","destination":"/d","body":"x"})", "第 1 行无法读取：time 无效"},
      {R"({"time":1,"body":"x"})", "第 1 行无法读取：缺少 destination"},
      {R"({"time":1,"destination":"/d"})", "第 1 行无法读取：缺少 body"},
      {R"({"time":1,"destination":"/d","body":1,"direction":"up"})",
       "第 1 行无法读取：direction 无效"},
      {many + "nope\n", "第 2501 行无法读取：不是有效的 JSON"},
      {"\n \n", "文件中没有消息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    test_support::TempDir dir;
    CaptureFolder folder(dir.path() / "captures");
    Result<std::string> id = ImportJsonLines(folder, dir.Write("in.jsonl", c.text));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), c.error);
    // The source lies outside this folder, so any entry here would be left from the import.
    // is_empty throws if the folder does not exist, so a failed import must still have created it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing half-imported";
  }
}

TEST(JsonLinesImport, ReadsIsoTimesWithTheirOffsets) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // Digits past the millisecond are cut, and a negative offset is added: 00:00 at -01:30 is 01:30
  // UTC, 5400000 ms, plus 123.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T08:00:01.5+08:00", 1500},
      {"1970-01-01T00:00:00.123456-01:30", 5400123},
      {"2026-12-14T10:00:00.123+08:00", 1797213600123},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTimestamp(c.text).value(), c.ms) << c.text;
  for (const char* bad : {"", "2026-12-14", "2026-12-14T10:00:00+0800", "2026-13-01T00:00:00Z",
                          "2026-12-14T10:00:00.Z"})
    EXPECT_FALSE(ParseTimestamp(bad)) << bad;
}

}  // namespace
}  // namespace tessivane::captures
