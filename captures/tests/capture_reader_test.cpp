/*
 * Queries one small fixed capture through CaptureReader. The fixture writes six messages and opens
 * a reader on them; the tests then filter, page, count and fetch by seq, and compare mostly
 * sequence numbers. Because seq and received_at are tied by a factor of 100, an expected result
 * can be worked out from the query alone.
 */
#include "captures/capture_reader.h"

#include <gtest/gtest.h>

#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using testing::MakeHeader;
using testing::MakeMessage;

// Keeps the page's order, so comparing the result also checks that messages come in ascending seq.
std::vector<std::int64_t> SeqsOf(const MessagePage& page) {
  std::vector<std::int64_t> seqs;
  for (const Message& message : page.messages) seqs.push_back(message.seq);
  return seqs;
}

class CaptureReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<CaptureFile> file = CaptureFile::Create(path_, MakeHeader(1));
    ASSERT_TRUE(file);
    // seq = index + 1, received_at = 100 * seq.
    std::vector<Message> messages = {
        MakeMessage(100, R"({"temperature":21.5,"status":"OK"})"),
        MakeMessage(200, R"({"temperature":22.0,"status":"alarm"})", "/topic/Alerts"),
        MakeMessage(300, "plain text with Ünïcödé"),
        MakeMessage(400, "bad \xff bytes then ALARM"),
        MakeMessage(500, "line one\nline two"),
        MakeMessage(600, std::string("nul\0alarm", 9)),
    };
    ASSERT_TRUE(file->Append(messages));
    Result<CaptureReader> reader = CaptureReader::Open(path_);
    ASSERT_TRUE(reader);
    // The reader can be made only once the file exists, hence the optional filled here rather than
    // a plain member.
    reader_.emplace(std::move(reader).value());
  }

  // Runs the filter through both Read and Count and requires that they agree. The limit of 100 is
  // far above the six messages, so the page holds every match.
  std::vector<std::int64_t> Matches(FilterSpec filter) {
    Result<MessagePage> page = reader_->Read({.filter = filter, .limit = 100});
    EXPECT_TRUE(page) << page.error().message();
    EXPECT_EQ(reader_->Count({.filter = filter}).value(),
              static_cast<std::int64_t>(page->messages.size()));
    return SeqsOf(*page);
  }

  // Order matters: path_ is built from dir_, and reader_ comes last so that it is destroyed before
  // the directory it reads from.
  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "c.sqlite";
  std::optional<CaptureReader> reader_;
};

TEST_F(CaptureReaderTest, FiltersTextInAnyCaseAndRegularExpressionsWithTheirFlags) {
  using Kind = FilterSpec::Kind;
  struct Case {
    FilterSpec filter;
    std::vector<std::int64_t> seqs;
  };
  // Plain text ignores case, while a regular expression heeds it unless "i" is given: "ALARM"
  // finds only 4, with "i" also 2 and 6. Without "m", ^ and $ hold at the ends of the whole body,
  // so "^line two$" misses message 5; without "s", a dot does not match its line break.
  const Case cases[] = {
      {{Kind::kText, "alarm", ""}, {2, 4, 6}},  // any case, past invalid bytes and a NUL
      {{Kind::kText, "alerts", ""}, {2}},       // the destination counts too
      {{Kind::kText, "ÜNÏCÖDÉ", ""}, {3}},      // case folding beyond ASCII
      {{Kind::kText, "a.m", ""}, {}},           // text is literal
      {{Kind::kRegex, "temp\\w+\":2[12]", ""}, {1, 2}},
      {{Kind::kRegex, "ALARM", ""}, {4}},
      {{Kind::kRegex, "ALARM", "i"}, {2, 4, 6}},
      {{Kind::kRegex, "^line two$", ""}, {}},
      {{Kind::kRegex, "^line two$", "m"}, {5}},
      {{Kind::kRegex, "one.line", ""}, {}},
      {{Kind::kRegex, "one.line", "s"}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.pattern + " /" + c.filter.flags);
    EXPECT_EQ(Matches(c.filter), c.seqs);
  }
}

TEST_F(CaptureReaderTest, RefusesABadRegularExpressionOrFlag) {
  // A bad pattern or flag must be an error from both calls; an empty result would look like a
  // filter that matched nothing.
  for (FilterSpec bad : {FilterSpec{FilterSpec::Kind::kRegex, "(unclosed", ""},
                         FilterSpec{FilterSpec::Kind::kRegex, "x", "q"}}) {
    EXPECT_FALSE(reader_->Read({.filter = bad}));
    EXPECT_FALSE(reader_->Count({.filter = bad}));
  }
}

TEST_F(CaptureReaderTest, PagesBySeqAndTimeFromEitherEnd) {
  struct Case {
    const char* name;
    ReadQuery query;
    std::vector<std::int64_t> seqs;
    bool more;
  };
  // afterSeq and beforeSeq exclude their own number, from and to include theirs. `newest` picks
  // from the far end but still returns ascending order: before 5 with limit 3 gives 2, 3, 4.
  // `more` says whether matches remain in the paging direction: there it is true because of 1,
  // while 5, 6 after 4 fill the limit exactly and leave none.
  const Case cases[] = {
      {"oldest two", {.limit = 2}, {1, 2}, true},
      {"after 2", {.afterSeq = 2, .limit = 2}, {3, 4}, true},
      {"after 4, to the end", {.afterSeq = 4, .limit = 2}, {5, 6}, false},
      {"newest two", {.limit = 2, .newest = true}, {5, 6}, true},
      {"newest before 5", {.beforeSeq = 5, .limit = 3, .newest = true}, {2, 3, 4}, true},
      {"time range", {.from = 200, .to = 400, .limit = 10}, {2, 3, 4}, false},
      {"time range, newest", {.from = 200, .to = 400, .limit = 1, .newest = true}, {4}, true},
      {"time and text",
       {.from = 300, .filter = FilterSpec{FilterSpec::Kind::kText, "alarm", ""}, .limit = 10},
       {4, 6},
       false},
      {"empty range", {.from = 700, .limit = 10}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MessagePage> page = reader_->Read(c.query);
    ASSERT_TRUE(page);
    EXPECT_EQ(SeqsOf(*page), c.seqs);
    EXPECT_EQ(page->more, c.more);
  }
  // Count heeds the time range too: 200, 300 and 400 are inside.
  EXPECT_EQ(reader_->Count({.from = 200, .to = 400}).value(), 3);
}

TEST_F(CaptureReaderTest, GetsOneMessageBySeqAndTheTimeSpan) {
  Result<std::optional<Message>> sixth = reader_->Get(6);
  // Two layers: the Result says that the read worked, the optional that the message exists.
  ASSERT_TRUE(sixth && *sixth);
  EXPECT_EQ((*sixth)->body, std::string("nul\0alarm", 9));
  // An unknown seq is not an error: the Result succeeds and holds an empty optional.
  EXPECT_FALSE(*reader_->Get(7));
  EXPECT_EQ(reader_->Span()->first, 100);
  EXPECT_EQ(reader_->Span()->last, 600);
}

}  // namespace
}  // namespace tessivane::captures
