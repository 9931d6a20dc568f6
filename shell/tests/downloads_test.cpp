/*
 * Exercises the file side of a download: picking a temporary name beside the chosen file, moving
 * the finished data over it, and choosing the folder where dialogs start. The tests work on real
 * files in a scratch folder and judge the outcome by what is on disk afterwards.
 */
#include "shell/downloads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessivane::shell {
namespace {

namespace fs = std::filesystem;

class DownloadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, which works because TearDown removes the folder after each.
    folder_ = fs::temp_directory_path() / ("tessivane-downloads-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // A folder without write permission refuses the removal of its entries, so the owner's rights
    // come back before remove_all.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }

  // The stream is a temporary: it is closed, and its text written out, by the end of the
  // statement.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Read(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted to compare reliably. Hidden
    // files are listed too, which lets the tests notice a leftover temporary file.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(DownloadFilesTest, TheTemporaryFileIsAFreeHiddenNameInTheChosenFolder) {
  const fs::path chosen = folder_ / "tessivane-dev-20261214-100000.jsonl";
  Result<std::string> first = TemporaryPathBeside(chosen);
  Result<std::string> second = TemporaryPathBeside(chosen);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok());
  // No file is created between the two calls, so the names must differ by themselves and not
  // because the first is already taken.
  EXPECT_NE(*first, *second);
  // Staying in the same folder keeps both paths on one file system, which a replacing rename
  // needs.
  EXPECT_EQ(fs::path(*first).parent_path(), folder_);
  EXPECT_TRUE(
      fs::path(*first).filename().string().starts_with(".tessivane-dev-20261214-100000.jsonl."));
  EXPECT_TRUE(Names().empty()) << "nothing is left behind before WebKit writes";
}

TEST_F(DownloadFilesTest, AFolderThatCannotBeWrittenIsAClearError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // The folder can still be entered and listed, but no file can be created in it.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  Result<std::string> temporary = TemporaryPathBeside(folder_ / "out.csv");
  ASSERT_FALSE(temporary.ok());
  EXPECT_NE(temporary.error().message().find("out.csv"), std::string::npos);
}

TEST_F(DownloadFilesTest, CommitReplacesTheChosenFileInOneStep) {
  const fs::path chosen = folder_ / "out.jsonl";
  Write(chosen, "old\n");
  Result<std::string> temporary = TemporaryPathBeside(chosen);
  ASSERT_TRUE(temporary.ok());
  Write(*temporary, "new\n");
  ASSERT_TRUE(CommitDownload(*temporary, chosen).ok());
  EXPECT_EQ(Read(chosen), "new\n");
  // The single name shows that the temporary file is gone as well.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.jsonl"});
}

TEST_F(DownloadFilesTest, AFailedCommitRemovesTheTemporaryFileAndKeepsTheChosenOne) {
  const fs::path chosen = folder_ / "taken";
  fs::create_directories(chosen / "inside");  // a non-empty folder cannot be replaced by a file
  const fs::path temporary = folder_ / ".taken.part";
  Write(temporary, "data");
  Status committed = CommitDownload(temporary, chosen);
  ASSERT_FALSE(committed.ok());
  EXPECT_NE(committed.error().message().find("taken"), std::string::npos);
  // Cleaning up is the commit's job on failure too; the caller has nothing left to delete.
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::is_directory(chosen / "inside"));
}

TEST_F(DownloadFilesTest, DialogsStartInTheDownloadsFolderFoundOrTheUsualOne) {
  const fs::path home = folder_ / "home";
  const fs::path named = folder_ / "named-downloads";
  fs::create_directories(named);
  // Kept in a variable because Case stores bare pointers, which must stay valid until the loop
  // ends.
  const std::string gone = (folder_ / "gone").string();
  struct Case {
    const char* name;
    const char* special;
    bool usualExists;
    fs::path expected;
  };
  const Case cases[] = {
      {"the folder GLib names", named.c_str(), true, named},
      {"no folder named: the usual one", nullptr, true, home / "Downloads"},
      {"a named folder that is gone: the usual one", gone.c_str(), true, home / "Downloads"},
      {"neither: home", nullptr, false, home},
  };
  for (const Case& c : cases) {
    // Home is rebuilt for each row; otherwise the Downloads folder of an earlier row would still
    // be there for the last one, which expects home itself.
    fs::remove_all(home);
    fs::create_directories(home);
    if (c.usualExists) fs::create_directories(home / "Downloads");
    EXPECT_EQ(DownloadsFolderOf(c.special, home.string()), c.expected.string()) << c.name;
  }
}

}  // namespace
}  // namespace tessivane::shell
