/*
 * Writes captures through CaptureFile and CaptureWriter, then checks what reached the disk. The
 * tests read it back twice over: through CaptureReader, ReadHeader and CaptureFolder, and with
 * plain SQL on a second Database connection, so an error shared by the writing and reading code
 * still shows. Raw queries also pin the table and column names, the WAL mode and the file's
 * permissions. One test kills a writing child process to check that batches are committed whole.
 * Captures live in a TempDir local to the test or, in the table-driven one, to the case.
 */
#include "captures/capture_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "captures/capture_reader.h"
#include "captures/capture_writer.h"
#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using testing::MakeHeader;
using testing::MakeMessage;
using testing::Telemetry;

// The table name is pasted into the SQL text, so pass only a literal without quotes. The names
// land in a sorted set, so a test on them says nothing about column order.
std::set<std::string> Columns(Database& db, const std::string& table) {
  Result<Statement> info = db.Prepare("SELECT name FROM pragma_table_info('" + table + "')");
  std::set<std::string> names;
  while (info->Step().value()) names.insert(info->Text(0));
  return names;
}

// Gives the first column of the first row as text, so callers compare numbers as strings ("1", not
// 1). The query must yield at least one row; later rows are not looked at.
std::string Single(Database& db, const std::string& sql) {
  Result<Statement> query = db.Prepare(sql);
  EXPECT_TRUE(query) << query.error().message();
  EXPECT_TRUE(query->Step().value()) << sql;
  return query->Text(0);
}

TEST(CaptureFile, HasTheDocumentedSchemaInWalModeAndIsPrivate) {
  test_support::TempDir dir;
  const auto path = dir.path() / "c.sqlite";
  CaptureHeader header = MakeHeader(1765700000000);
  ASSERT_TRUE(CaptureFile::Create(path, header));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 leaves reading and writing
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Result<Database> db = Database::Open(path, Database::Mode::kReadWrite);
  ASSERT_TRUE(db);
  // The CaptureFile made above was a temporary and is gone by now. WAL mode is recorded in the
  // database file, so a new connection still reports it.
  EXPECT_EQ(Single(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(
      Columns(*db, "capture"),
      (std::set<std::string>{"platform", "account", "device_uuid", "device_name", "broker_url",
                             "topic", "started_at", "ended_at", "format_version", "name"}));
  EXPECT_EQ(Columns(*db, "messages"),
            (std::set<std::string>{"seq", "received_at", "destination", "message_id", "headers",
                                   "body", "size", "direction"}));
  // The join pairs an index of messages with its columns and gives one "index:column" string.
  EXPECT_EQ(Single(*db,
                   "SELECT il.name || ':' || ii.name FROM pragma_index_list('messages') AS il, "
                   "pragma_index_info(il.name) AS ii"),
            "messages_received_at:received_at");
  EXPECT_EQ(Single(*db, "SELECT format_version FROM capture"), "1");
  EXPECT_EQ(Single(*db, "SELECT count(*) FROM capture"), "1");
  // IS NULL evaluates to 1 in SQLite, so "1" means that a new capture is stored without an end.
  EXPECT_EQ(Single(*db, "SELECT ended_at IS NULL FROM capture"), "1");

  Result<CaptureHeader> read = ReadHeader(*db);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->deviceUuid, header.deviceUuid);
  EXPECT_EQ(read->startedAt, header.startedAt);
  EXPECT_EQ(read->brokerUrl, header.brokerUrl);
  EXPECT_FALSE(read->endedAt);
  EXPECT_FALSE(CaptureFile::Create(path, header)) << "an existing file is never overwritten";
}

TEST(CaptureFile, StoresEveryMessageExactlyAndNumbersThemInArrivalOrder) {
  test_support::TempDir dir;
  const auto path = dir.path() / "c.sqlite";
  Result<CaptureFile> file = CaptureFile::Create(path, MakeHeader(1));
  ASSERT_TRUE(file);

  // Bodies that a text-minded writer would damage: embedded NULs (the explicit length 11 keeps
  // std::string from stopping after "nul"), bytes that are not UTF-8, one MiB, nothing at all, and
  // JSON.
  std::vector<Message> sent = {
      MakeMessage(10, std::string("nul\0inside\0", 11)),
      MakeMessage(11, "invalid \xff\xfe utf-8 \xc3"),
      MakeMessage(12, std::string(1 << 20, 'b')),
      MakeMessage(13, ""),
      MakeMessage(14, R"({"temperature":21.5})", "/topic/a:b\\c"),
  };
  sent[4].headers = R"([["key:with:colons","value\\nwith\\\\escapes"],["a","b:c"]])";
  sent[4].direction = Direction::kOut;
  sent[0].messageId = "";
  // Two batches: numbering goes on across them.
  ASSERT_TRUE(file->Append(std::span(sent).first(2)));
  // The first batch takes 1 and 2, this one 3 to 5, so lastSeq ends at 5.
  ASSERT_TRUE(file->Append(std::span(sent).subspan(2)));
  EXPECT_EQ(file->lastSeq(), 5);

  Result<CaptureReader> reader = CaptureReader::Open(path);
  ASSERT_TRUE(reader);
  Result<MessagePage> page = reader->Read({.limit = 100});
  ASSERT_TRUE(page);
  // Must stop the test on a mismatch, since the loop indexes the page by the positions in `sent`.
  ASSERT_EQ(page->messages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Message& got = page->messages[i];
    SCOPED_TRACE(i);
    // Messages carry no number when sent; seq comes from the file and starts at 1, hence i + 1.
    EXPECT_EQ(got.seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(got.receivedAt, sent[i].receivedAt);
    EXPECT_EQ(got.body, sent[i].body);
    EXPECT_EQ(got.destination, sent[i].destination);
    EXPECT_EQ(got.messageId, sent[i].messageId);
    EXPECT_EQ(got.headers, sent[i].headers);
    EXPECT_EQ(got.direction, sent[i].direction);
  }
  Result<Database> db = Database::Open(path, Database::Mode::kReadOnly);
  // The size column counts bytes: both NULs are in the 11, the invalid bytes are in the 18, and 1
  // << 20 is 1048576.
  EXPECT_EQ(Single(*db, "SELECT group_concat(size) FROM messages"), "11,18,1048576,0,20");
  // An empty body must still be a blob, neither NULL nor text, so that readers need no special
  // case for it.
  EXPECT_EQ(Single(*db, "SELECT typeof(body) FROM messages WHERE seq = 4"), "blob");
  EXPECT_EQ(Single(*db, "SELECT direction FROM messages WHERE seq = 5"), "out");
  // The headers are plain JSON for other tools.
  EXPECT_EQ(Single(*db, "SELECT json_extract(headers, '$[0][0]') FROM messages WHERE seq = 5"),
            "key:with:colons");
}

TEST(CaptureFile, ReopenedFileNumbersOnAndAClosedOneStaysClosed) {
  test_support::TempDir dir;
  const auto path = dir.path() / "c.sqlite";
  {
    // The inner scope destroys this CaptureFile before the same path is opened again.
    Result<CaptureFile> file = CaptureFile::Create(path, MakeHeader(1));
    ASSERT_TRUE(file->Append(Telemetry(100, 3)));
  }
  Result<CaptureFile> file = CaptureFile::Open(path);
  ASSERT_TRUE(file);
  // The number comes from the stored messages, not from memory: three were written, so the next
  // two become 4 and 5.
  EXPECT_EQ(file->lastSeq(), 3);
  ASSERT_TRUE(file->Append(Telemetry(200, 2)));
  EXPECT_EQ(file->lastSeq(), 5);
}

// CloseIfLeftOpen returns whether it had to close the capture. Times 500, 900, 700 give the end
// 700; without messages the end falls back to the start, 42; an end already set (600) stays even
// though the last message came at 500.
TEST(CaptureFile, ALeftOpenCaptureIsClosedAtItsLastMessage) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::optional<std::int64_t> endedBefore;
    bool wasOpen;
    std::int64_t endedAfter;
  };
  // The last message by arrival, not the largest time: page clocks may step back.
  const Case cases[] = {
      {"with messages", {500, 900, 700}, std::nullopt, true, 700},
      {"without messages", {}, std::nullopt, true, 42},
      {"already closed", {500}, 600, false, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto path = dir.path() / "c.sqlite";
    CaptureHeader header = MakeHeader(42);
    header.endedAt = c.endedBefore;
    Result<CaptureFile> file = CaptureFile::Create(path, header);
    std::vector<Message> messages;
    for (std::int64_t at : c.times) messages.push_back(MakeMessage(at, "x"));
    // In the case without messages this appends an empty batch, which must succeed and write
    // nothing.
    ASSERT_TRUE(file->Append(messages));
    Result<bool> closed = file->CloseIfLeftOpen();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, c.wasOpen);
    Result<Database> db = Database::Open(path, Database::Mode::kReadOnly);
    EXPECT_EQ(ReadHeader(*db)->endedAt, c.endedAfter);
  }
}

// A child writes through the real writer and reports each committed total on a pipe; killed with
// SIGKILL mid-stream, its file must be sound and hold at least every reported message.
TEST(CaptureFile, SurvivesSigkillMidStreamWithEveryCommittedBatch) {
  test_support::TempDir dir;
  int reports[2];
  ASSERT_EQ(::pipe(reports), 0);
  // The child never leaves the loop below, so it cannot run on into the parent's checks or the
  // test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(reports[0]);
    // Built after the fork, because fork carries only the calling thread into the child; a writer
    // thread started earlier would be missing there.
    CaptureWriter writer(CaptureFolder(dir.path()), testing::TestLog(), {}, testing::WallClock);
    const std::string id = writer.Start(MakeHeader(1));
    for (std::int64_t batch = 0;; ++batch) {
      writer.Append(id, Telemetry(batch * 50, 50), [&](const WriteStatus& status) {
        // Reports only totals written without an error. Eight bytes are far below PIPE_BUF, so a
        // report enters the pipe whole or not at all, even when the kill comes at that moment.
        if (!status.error) (void)!::write(reports[1], &status.saved, sizeof status.saved);
      });
      ::usleep(500);
    }
  }
  ::close(reports[1]);
  // With the parent's write end closed, read returns 0 once the child is gone instead of blocking
  // forever. 20000 messages are 400 batches of 50, enough to be well into the stream.
  std::int64_t reported = 0, saved = 0;
  while (reported < 20000 && ::read(reports[0], &saved, sizeof saved) == sizeof saved)
    reported = saved;
  ::kill(child, SIGKILL);
  // Reaped first, then the pipe is drained: totals sent before the kill may still wait in it, and
  // they raise the number the file has to reach.
  int status = 0;
  ::waitpid(child, &status, 0);
  while (::read(reports[0], &saved, sizeof saved) == sizeof saved) reported = saved;
  ::close(reports[0]);
  // Shows that the child was ended by a signal and did not leave by itself.
  ASSERT_TRUE(WIFSIGNALED(status));

  CaptureFolder folder(dir.path());
  log::Logger& log = testing::TestLog();
  std::vector<CaptureEntry> entries = folder.List(log);
  ASSERT_EQ(entries.size(), 1u);
  const auto path = dir.path() / (entries[0].id + ".sqlite");
  Result<Database> db = Database::Open(path, Database::Mode::kReadWrite);
  ASSERT_TRUE(db);
  EXPECT_EQ(Single(*db, "PRAGMA integrity_check"), "ok");
  const std::int64_t count = std::stoll(Single(*db, "SELECT count(*) FROM messages"));
  // Not an equality: a batch may be committed just before the kill, with no time left to report
  // it.
  EXPECT_GE(count, reported);
  EXPECT_EQ(count % 50, 0) << "batches are whole";
  // Distinct numbers from 1 whose largest equals their count leave no gap.
  EXPECT_EQ(Single(*db, "SELECT max(seq) FROM messages"), std::to_string(count));
  EXPECT_FALSE(entries[0].header.endedAt);

  // At the next start the capture is closed at its last message.
  EXPECT_EQ(folder.CloseLeftOpen(log), std::vector<std::string>{entries[0].id});
  // The last message is taken by seq, the order of arrival, not by the largest received_at.
  EXPECT_EQ(folder.Read(entries[0].id)->header.endedAt,
            std::stoll(Single(*db, "SELECT received_at FROM messages ORDER BY seq DESC LIMIT 1")));
}

}  // namespace
}  // namespace tessivane::captures
