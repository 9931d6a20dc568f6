/*
 * Checks the notes kept about temporary files of saves in progress, from which RemoveLeftovers
 * deletes what an earlier run left behind. A PartFile keeps its own note, while other files are
 * noted and forgotten by path. The folder for the notes is a setting shared by the whole process,
 * so the fixture points it at a temporary folder before each test and clears it afterwards.
 */
#include "shell/unfinished_saves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/part_file.h"
#include "test_support/temp_dir.h"

namespace tessivane::shell {
namespace {

namespace fs = std::filesystem;

class UnfinishedSavesTest : public ::testing::Test {
 protected:
  void SetUp() override { unfinished_saves::KeepNotesIn(notes()); }
  // An empty path turns the notes off. This runs before the members are destroyed, so the shared
  // setting does not go on naming a deleted folder.
  void TearDown() override { unfinished_saves::KeepNotesIn({}); }

  fs::path notes() const { return state_.path() / "unfinished-saves"; }
  // The folder may not have been made yet. Its existence is tested first because fs::is_empty
  // throws on a path that does not exist.
  bool NoNotesLeft() const { return !fs::exists(notes()) || fs::is_empty(notes()); }

  test_support::TempDir state_;
  test_support::TempDir downloads_;
};

// Lets the lists be compared without relying on the order in which leftovers are removed.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(UnfinishedSavesTest, TheNextStartRemovesWhatARunLeftHalfSavedAndKeepsWhatItFinished) {
  // A run that dies while writing one file and after finishing another: its process ends without
  // destroying anything, which the unreleased object stands for.
  Result<PartFile> unfinished = PartFile::Create((downloads_.path() / "capture.jsonl").string());
  ASSERT_TRUE(unfinished) << unfinished.error().message();
  ASSERT_TRUE(unfinished->Append("{\"seq\":1}\n"));
  // Destroying a PartFile that was not committed removes its file and note, as the next test
  // shows, so this one must stay alive until RemoveLeftovers has run.
  auto killed = std::make_unique<PartFile>(std::move(unfinished).value());
  const std::string halfSaved = killed->temporary();

  Result<PartFile> finished = PartFile::Create((downloads_.path() / "chart.png").string());
  ASSERT_TRUE(finished);
  ASSERT_TRUE(finished->Append("png"));
  // Committing ends the note as well, which is why chart.png is not among the leftovers below.
  ASSERT_TRUE(finished->Commit());

  // A download the engine writes itself is noted by its path alone.
  const fs::path other = downloads_.Write("sub/.log.csv.Ab12Cd.part", "time,value\n");
  unfinished_saves::Note(other.string());

  EXPECT_EQ(Sorted(unfinished_saves::RemoveLeftovers()), Sorted({halfSaved, other.string()}));
  EXPECT_FALSE(fs::exists(halfSaved));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(downloads_.path() / "chart.png"));
  EXPECT_TRUE(NoNotesLeft());
  EXPECT_TRUE(unfinished_saves::RemoveLeftovers().empty());  // a second start finds nothing
}

TEST_F(UnfinishedSavesTest, FilesThatEndOrFailInTheRunLeaveNoNote) {
  {
    // Nothing is committed, so the end of this block must clear away both the temporary file and
    // its note.
    Result<PartFile> dropped = PartFile::Create((downloads_.path() / "a.csv").string());
    ASSERT_TRUE(dropped);
  }  // abandoned: removed with its note
  const fs::path webkit = downloads_.Write(".b.csv.Zz99Zz.part", "x");
  unfinished_saves::Note(webkit.string());
  unfinished_saves::Forget(webkit.string());
  EXPECT_TRUE(NoNotesLeft());
  EXPECT_TRUE(unfinished_saves::RemoveLeftovers().empty());
  EXPECT_TRUE(fs::exists(webkit));  // a forgotten note never removes its file
}

TEST_F(UnfinishedSavesTest, ANoteThatPointsAtAnythingButATemporaryFileRemovesNothing) {
  const fs::path precious = downloads_.Write("precious.txt", "keep me");
  const fs::path folder = downloads_.path() / ".folder.Ab12Cd.part";
  fs::create_directory(folder);
  const fs::path link = downloads_.path() / ".link.Ab12Cd.part";
  fs::create_symlink(precious, link);
  // A note alone is not enough to delete a file: the path must be absolute, carry a temporary
  // file's full name and lead to a regular file. The folder is empty, so a plain fs::remove would
  // delete it, and the link leads to a file worth keeping; only a check of the type spares them.
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"a file with another name", precious.string()},
      {"a folder with a temporary file's name", folder.string()},
      {"a link with a temporary file's name", link.string()},
      {"a relative path", ".x.Ab12Cd.part"},
      {"a name without the random part", (downloads_.path() / ".x.part").string()},
  };
  for (const auto& each : cases) unfinished_saves::Note(each.target);
  EXPECT_TRUE(unfinished_saves::RemoveLeftovers().empty());
  EXPECT_TRUE(fs::exists(precious));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  // Notes that were refused are dropped too, so the next start does not meet them again.
  EXPECT_TRUE(NoNotesLeft());
}

TEST(UnfinishedSavesWithoutAFolderTest, KeepsNoNotes) {
  // A run that is not the one instance keeps none, and removes nothing.
  unfinished_saves::KeepNotesIn({});
  test_support::TempDir downloads;
  const fs::path part = downloads.Write(".a.csv.Ab12Cd.part", "x");
  // The name has the form of a temporary file, so the file survives only because no note of it was
  // kept.
  unfinished_saves::Note(part.string());
  EXPECT_TRUE(unfinished_saves::RemoveLeftovers().empty());
  EXPECT_TRUE(fs::exists(part));
}

}  // namespace
}  // namespace tessivane::shell
