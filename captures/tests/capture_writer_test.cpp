#include "captures/capture_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "captures/capture_reader.h"
#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using namespace std::chrono_literals;
using testing::MakeHeader;
using testing::Telemetry;
using testing::TestLog;
using testing::WallClock;

CaptureWriter::Options Quick() {
  CaptureWriter::Options options;
  options.retryInterval = 50ms;
  return options;
}

// Appends and waits for the writer's reply.
WriteStatus AppendAndWait(CaptureWriter& writer, const std::string& id,
                          std::vector<Message> messages) {
  std::promise<WriteStatus> replied;
  writer.Append(id, std::move(messages), [&](const WriteStatus& s) { replied.set_value(s); });
  return replied.get_future().get();
}

WriteStatus EndAndWait(CaptureWriter& writer, const std::string& id) {
  std::promise<WriteStatus> replied;
  writer.End(id, [&](const WriteStatus& s) { replied.set_value(s); });
  return replied.get_future().get();
}

// Polls the capture's status until `done` holds or 10 s pass.
template <typename Predicate>
WriteStatus WaitFor(CaptureWriter& writer, const std::string& id, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  WriteStatus status = writer.Status(id);
  while (!done(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    status = writer.Status(id);
  }
  return status;
}

std::vector<std::int64_t> TimesIn(const std::filesystem::path& file) {
  std::vector<std::int64_t> times;
  Result<CaptureReader> reader = CaptureReader::Open(file);
  if (!reader) return times;
  for (const auto& message : reader->Read({.limit = 100000}).value().messages)
    times.push_back(message.receivedAt);
  return times;
}

std::int64_t CountIn(const std::filesystem::path& file) {
  Result<CaptureReader> reader = CaptureReader::Open(file);
  if (!reader) return -1;
  return reader->Count({}).value();
}

TEST(CaptureWriter, CommitsBatchesInOrderAndEndsTheCapture) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path() / "captures");
  std::string id;
  {
    CaptureWriter writer(folder, TestLog(), Quick(), WallClock);
    id = writer.Start(MakeHeader(1000));
    std::promise<void> allDone;
    std::vector<std::int64_t> saved;
    for (int batch = 0; batch < 20; ++batch) {
      writer.Append(id, Telemetry(batch * 10, 10), [&, batch](const WriteStatus& status) {
        EXPECT_FALSE(status.error);
        saved.push_back(status.saved);
        if (batch == 19) allDone.set_value();
      });
    }
    allDone.get_future().wait();
    // Replies come in order and count up to every message committed.
    EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end()));
    EXPECT_EQ(saved.back(), 200);
    EXPECT_EQ(writer.Status(id).capture, id);

    // Once ended, appends to it are refused.
    EXPECT_EQ(EndAndWait(writer, id).saved, 200);
    EXPECT_EQ(writer.Status(id).capture, "");
    EXPECT_EQ(AppendAndWait(writer, id, Telemetry(0, 1)).error, "the capture is not being written");
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Result<CaptureEntry> first = folder.Read(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 200);
  EXPECT_TRUE(first->header.endedAt);
  // Ended cleanly: the write-ahead log is folded in and gone.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / (id + ".sqlite-wal")));
}

// One capture per connection, several connections at once: each capture gets its own messages in
// order and its own counts, and ending one leaves the others writing.
TEST(CaptureWriter, WritesSeveralCapturesAtOnce) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  CaptureWriter writer(folder, TestLog(), Quick(), WallClock);
  const std::string ids[3] = {writer.Start(MakeHeader(1000)), writer.Start(MakeHeader(1000)),
                              writer.Start(MakeHeader(1000))};
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  std::int64_t lastSaved[3] = {};
  for (int round = 0; round < 10; ++round) {
    for (int c = 0; c < 3; ++c) {
      // Capture c gets batches of c + 1 messages, times 10000 * c + round * 10 + i.
      const WriteStatus status =
          AppendAndWait(writer, ids[c], Telemetry(10000 * c + round * 10, c + 1));
      EXPECT_FALSE(status.error);
      EXPECT_EQ(status.capture, ids[c]);
      lastSaved[c] = status.saved;
    }
  }
  EXPECT_EQ(lastSaved[0], 10);
  EXPECT_EQ(lastSaved[1], 20);
  EXPECT_EQ(lastSaved[2], 30);
  std::vector<std::string> recording = writer.Recording();
  std::sort(recording.begin(), recording.end());
  std::vector<std::string> all(std::begin(ids), std::end(ids));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(recording, all);

  EXPECT_EQ(EndAndWait(writer, ids[1]).saved, 20);
  EXPECT_EQ(writer.Status(ids[0]).capture, ids[0]) << "the others are still being written";
  EXPECT_EQ(AppendAndWait(writer, ids[0], Telemetry(500, 1)).saved, 11);
  EXPECT_EQ(AppendAndWait(writer, ids[1], Telemetry(0, 1)).error,
            "the capture is not being written");
  EXPECT_EQ(writer.Recording().size(), 2u);

  // The page that wrote them is gone: every capture ends, with what it was given.
  writer.EndAll();
  for (const std::string& id : ids)
    WaitFor(writer, id, [](const WriteStatus& s) { return s.capture.empty(); });
  EXPECT_TRUE(writer.Recording().empty());
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    Result<CaptureEntry> entry = folder.Read(ids[c]);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->header.endedAt);
    std::vector<std::int64_t> expected;
    for (int round = 0; round < 10; ++round)
      for (int i = 0; i <= c; ++i) expected.push_back(10000 * c + round * 10 + i);
    if (c == 0) expected.push_back(500);
    EXPECT_EQ(TimesIn(dir.path() / (ids[c] + ".sqlite")), expected);
  }
}

TEST(CaptureWriter, StopsAtAFullDiskKeepsWhatIsWrittenAndResumesByItself) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  CaptureWriter writer(folder, TestLog(), Quick(), WallClock);
  const std::string id = writer.Start(MakeHeader(1000));
  ASSERT_EQ(AppendAndWait(writer, id, Telemetry(0, 100)).saved, 100);
  const auto file = dir.path() / (id + ".sqlite");

  // The file size limit stands in for a full disk; its signal would end the process.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  WriteStatus failed = AppendAndWait(writer, id, Telemetry(1000, 2000));  // about 600 KB
  WriteStatus queued = AppendAndWait(writer, id, Telemetry(5000, 10));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  // A real full disk reads "磁盘空间不足"; the size limit surfaces as a failed write.
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.saved, 100);
  EXPECT_EQ(queued.error, failed.error) << "later batches are told at once";
  EXPECT_EQ(queued.pending, 2010);
  EXPECT_EQ(CountIn(file), 100) << "earlier rows intact";

  // Space is back: the queued batches go in by themselves, in order.
  WriteStatus resumed = WaitFor(writer, id, [](const WriteStatus& s) { return s.saved == 2110; });
  EXPECT_EQ(resumed.saved, 2110);
  EXPECT_FALSE(resumed.error);
  EXPECT_EQ(resumed.pending, 0);
  Result<CaptureReader> reader = CaptureReader::Open(file);
  Result<MessagePage> last = reader->Read({.limit = 1, .newest = true});
  EXPECT_EQ(last->messages.at(0).receivedAt, 5009);
  Result<Database> db = Database::Open(file, Database::Mode::kReadOnly);
  Result<Statement> check = db->Prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check->Step().value());
  EXPECT_EQ(check->Text(0), "ok");
}

TEST(CaptureWriter, AnUnwritableFolderIsReportedAndTheCaptureBeginsOnceItIsWritable) {
  test_support::TempDir dir;
  // A file where the folder's parent should be: no folder can be made there, even by root.
  dir.Write("blocked", "a file");
  CaptureFolder folder(dir.path() / "blocked" / "captures");
  CaptureWriter::Options options = Quick();
  options.maxHeldBytes = 64 * 1024;  // about 200 telemetry messages
  CaptureWriter writer(folder, TestLog(), options, WallClock);
  const std::string id = writer.Start(MakeHeader(1000));

  WriteStatus failed = AppendAndWait(writer, id, Telemetry(0, 10));
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find("capture folder"), std::string::npos) << *failed.error;
  // While failing the queue is bounded; the oldest batches are dropped and counted.
  for (int batch = 1; batch <= 40; ++batch)
    (void)AppendAndWait(writer, id, Telemetry(batch * 10, 10));
  const WriteStatus bounded = writer.Status(id);
  EXPECT_GT(bounded.unsaved, 0);
  EXPECT_EQ(bounded.unsaved + bounded.pending, 410);

  std::filesystem::remove(dir.path() / "blocked");
  WriteStatus resumed = WaitFor(writer, id, [](const WriteStatus& s) { return s.pending == 0; });
  EXPECT_FALSE(resumed.error);
  EXPECT_EQ(resumed.saved, bounded.pending);
  Result<CaptureReader> reader = CaptureReader::Open(folder.path() / (id + ".sqlite"));
  Result<MessagePage> newest = reader->Read({.limit = 1, .newest = true});
  EXPECT_EQ(newest->messages.at(0).receivedAt, 409) << "the newest messages are the ones kept";
}

TEST(CaptureWriter, KeepsAllCapturesWithinTheBudgetButNeverOneBeingWritten) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  const std::string oldest = testing::MakeClosedCapture(folder, 1000, 200);
  const std::string newer = testing::MakeClosedCapture(folder, 2000, 200);
  const std::int64_t each = folder.Read(oldest)->size;

  CaptureWriter::Options options = Quick();
  options.budget = 3 * each;
  CaptureWriter writer(folder, TestLog(), options, WallClock);
  const std::string id = writer.Start(MakeHeader(3000));
  const std::string beside = writer.Start(MakeHeader(3500));
  ASSERT_FALSE(AppendAndWait(writer, id, Telemetry(3000, 400)).error);
  ASSERT_FALSE(AppendAndWait(writer, beside, Telemetry(3500, 10)).error);
  writer.SetBudget(each);  // now only those being written can stay, whatever their size
  WaitFor(writer, id, [&](const WriteStatus&) { return folder.List(TestLog()).size() == 2; });
  std::vector<CaptureEntry> left = folder.List(TestLog());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, beside);
  EXPECT_EQ(left[1].id, id);
}

}  // namespace
}  // namespace tessivane::captures
