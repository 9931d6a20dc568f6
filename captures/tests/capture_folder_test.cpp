/*
 * Runs CaptureFolder on real directories filled with captures from MakeClosedCapture and with
 * stray files. The tests cover listing, renaming, refusing ids, evicting down to a budget, tidying
 * up after an interrupted run and moving to the trash. They tell captures apart by id and choose
 * start times, since listing and eviction go by age, so expected orders follow from the numbers
 * passed in.
 */
#include "captures/capture_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using testing::MakeClosedCapture;
using testing::TestLog;

// Keeps the order of the entries, so a comparison checks the sorting as well as the contents.
std::vector<std::string> IdsOf(const std::vector<CaptureEntry>& entries) {
  std::vector<std::string> ids;
  for (const CaptureEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

TEST(CaptureFolder, ListsNewestFirstWithCountsAndSizesAndSkipsWhatIsNotACapture) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  // Made in the order 1000, 3000, 2000, so neither creation order nor its reverse would pass for
  // newest first.
  const std::string older = MakeClosedCapture(folder, 1000, 30);
  const std::string newest = MakeClosedCapture(folder, 3000, 0, /*closed=*/false);
  const std::string middle = MakeClosedCapture(folder, 2000, 7);
  // This one has the right extension but no database inside, the next one the wrong extension;
  // neither may appear or make the listing fail.
  dir.Write("broken.sqlite", "not a database at all");
  dir.Write("notes.txt", "ignored");

  std::vector<CaptureEntry> entries = folder.List(TestLog());
  EXPECT_EQ(IdsOf(entries), (std::vector<std::string>{newest, middle, older}));
  EXPECT_EQ(entries[0].count, 0);
  EXPECT_FALSE(entries[0].header.endedAt);
  EXPECT_EQ(entries[1].count, 7);
  EXPECT_EQ(entries[2].count, 30);
  EXPECT_EQ(entries[2].header.endedAt, 1030);
  // A lower bound, so a size that also counts SQLite's files beside the main one passes.
  EXPECT_GE(entries[2].size, static_cast<std::int64_t>(
                                 std::filesystem::file_size(dir.path() / (older + ".sqlite"))));
}

TEST(CaptureFolder, RenamesAndRefusesIdsThatAreNotPlainNames) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  const std::string id = MakeClosedCapture(folder, 1000, 1);
  ASSERT_TRUE(folder.Rename(id, "夜间测试 night run"));
  // Read under the old id: renaming changes the name in the header, not the id or the file.
  EXPECT_EQ(folder.Read(id)->header.name, "夜间测试 night run");
  // Ids become file names. Refused are an empty one, a step to the parent, a slash, a leading dot
  // and a line break.
  for (const char* bad : {"", "../x", "a/b", ".hidden", "x\ny"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(folder.FileOf(bad));
    EXPECT_FALSE(folder.Remove(bad));
  }
  // The id is well formed here, so this failure comes from the absent file.
  EXPECT_FALSE(folder.Read("capture-none")) << "no such capture";
}

TEST(CaptureFolder, EvictsTheOldestClosedCapturesFirstAndNeverAnOpenOrKeptOne) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  const std::string openOldest = MakeClosedCapture(folder, 500, 50, /*closed=*/false);
  const std::string first = MakeClosedCapture(folder, 1000, 50);
  const std::string second = MakeClosedCapture(folder, 2000, 50);
  const std::string third = MakeClosedCapture(folder, 3000, 50);
  const std::string kept = MakeClosedCapture(folder, 4000, 50);
  // The five captures hold 50 messages each and so take about the same space, which lets one size
  // stand for them all. The half added to the budget below absorbs small differences.
  const std::int64_t each = folder.Read(first)->size;
  const std::vector<std::string> keep{kept};

  // Room for four of the five: only the oldest closed one goes.
  EXPECT_EQ(folder.Evict(4 * each + each / 2, keep, TestLog()), std::vector<std::string>{first});
  // Room for one: everything closed goes, oldest first, but not the open one nor the kept one.
  EXPECT_EQ(folder.Evict(each, keep, TestLog()), (std::vector<std::string>{second, third}));
  // Newest first: kept started at 4000, openOldest at 500.
  EXPECT_EQ(IdsOf(folder.List(TestLog())), (std::vector<std::string>{kept, openOldest}));
  // A budget of 0 cannot be met with what is left. Evict then returns nothing and leaves the
  // protected captures alone.
  EXPECT_TRUE(folder.Evict(0, keep, TestLog()).empty());
}

TEST(CaptureFolder, ClosesCapturesLeftOpenAndRemovesHalfDoneImports) {
  test_support::TempDir dir;
  CaptureFolder folder(dir.path());
  const std::string open = MakeClosedCapture(folder, 1000, 5, /*closed=*/false);
  const std::string closed = MakeClosedCapture(folder, 2000, 5);
  dir.Write("capture-x.sqlite.part", "half");
  dir.Write("capture-x.sqlite.part-wal", "half");

  EXPECT_EQ(folder.CloseLeftOpen(TestLog()), std::vector<std::string>{open});
  // Five messages from 1000 on are timed 1000 to 1004, and the end is the last of them.
  EXPECT_EQ(folder.Read(open)->header.endedAt, 1004);
  // A second pass finds nothing open, so it may be repeated without moving an end already set.
  EXPECT_TRUE(folder.CloseLeftOpen(TestLog()).empty());
  folder.RemoveLeftoverParts();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "capture-x.sqlite.part"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "capture-x.sqlite.part-wal"));
  // Removing the parts must leave both real captures in place.
  EXPECT_EQ(folder.List(TestLog()).size(), 2u);
}

TEST(CaptureFolder, DeletesToTheDesktopTrash) {
  test_support::TempDir dir;
  // GIO's trash is $XDG_DATA_HOME/Trash for files on the home's file system.
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  // Placed under the same data directory as the trash, so both are on one file system.
  CaptureFolder folder(dir.path() / "data" / "tessivane" / "captures");
  ASSERT_TRUE(folder.Ensure());
  const std::string id = MakeClosedCapture(folder, 1000, 3);
  ASSERT_TRUE(folder.Trash(id));
  EXPECT_TRUE(folder.List(TestLog()).empty());
  // The desktop trash keeps the files themselves in "files", apart from their records.
  const auto trashed = dir.path() / "data" / "Trash" / "files" / (id + ".sqlite");
  ASSERT_TRUE(std::filesystem::exists(trashed));
  // Only the moved file can be read here. Messages still sitting in a -wal file left behind would
  // be missing from the count.
  CaptureFolder trash(trashed.parent_path());
  EXPECT_EQ(trash.Read(id)->count, 3) << "the trashed file is whole on its own";
}

}  // namespace
}  // namespace tessivane::captures
