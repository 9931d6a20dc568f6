#include "captures/capture_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Polls the writer's status until `done` holds or 10 s pass.
template <typename Predicate>
WriteStatus WaitFor(CaptureWriter& writer, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  WriteStatus status = writer.Status();
  while (!done(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    status = writer.Status();
  }
  return status;
}

std::int64_t CountIn(const std::filesystem::path& file) {
  Result<CaptureReader> reader = CaptureReader::Open(file);
  if (!reader) return -1;
  return reader->Count({}).value();
}

TEST(CaptureWriter, CommitsBatchesInOrderAndEndsTheCapture) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path() / "captures");
  std::string id, second;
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
    EXPECT_EQ(writer.Status().capture, id);

    // A new start ends the first capture; appends to it are refused from then on.
    second = writer.Start(MakeHeader(2000));
    EXPECT_EQ(AppendAndWait(writer, id, Telemetry(0, 1)).error, "the capture is not being written");
    EXPECT_EQ(AppendAndWait(writer, second, Telemetry(3000, 5)).saved, 5);
    EXPECT_EQ(EndAndWait(writer, second).saved, 5);
    EXPECT_EQ(writer.Status().capture, "");
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Result<CaptureEntry> first = folder.Read(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 200);
  EXPECT_TRUE(first->header.endedAt);
  EXPECT_TRUE(folder.Read(second)->header.endedAt);
  // Ended cleanly: the write-ahead log is folded in and gone.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / (id + ".sqlite-wal")));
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
  WriteStatus resumed = WaitFor(writer, [](const WriteStatus& s) { return s.saved == 2110; });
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
  const WriteStatus bounded = writer.Status();
  EXPECT_GT(bounded.unsaved, 0);
  EXPECT_EQ(bounded.unsaved + bounded.pending, 410);

  std::filesystem::remove(dir.path() / "blocked");
  WriteStatus resumed = WaitFor(writer, [](const WriteStatus& s) { return s.pending == 0; });
  EXPECT_FALSE(resumed.error);
  EXPECT_EQ(resumed.saved, bounded.pending);
  Result<CaptureReader> reader = CaptureReader::Open(folder.path() / (id + ".sqlite"));
  Result<MessagePage> newest = reader->Read({.limit = 1, .newest = true});
  EXPECT_EQ(newest->messages.at(0).receivedAt, 409) << "the newest messages are the ones kept";
}

TEST(CaptureWriter, KeepsAllCapturesWithinTheBudgetButNeverTheOneBeingWritten) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  const std::string oldest = testing::MakeClosedCapture(folder, 1000, 200);
  const std::string newer = testing::MakeClosedCapture(folder, 2000, 200);
  const std::int64_t each = folder.Read(oldest)->size;

  CaptureWriter::Options options = Quick();
  options.budget = 3 * each;
  CaptureWriter writer(folder, TestLog(), options, WallClock);
  const std::string id = writer.Start(MakeHeader(3000));
  ASSERT_FALSE(AppendAndWait(writer, id, Telemetry(3000, 400)).error);
  writer.SetBudget(each);  // now only the one being written can stay, whatever its size
  WaitFor(writer, [&](const WriteStatus&) { return folder.List(TestLog()).size() == 1; });
  std::vector<CaptureEntry> left = folder.List(TestLog());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, id);
}

}  // namespace
}  // namespace tessivane::captures
