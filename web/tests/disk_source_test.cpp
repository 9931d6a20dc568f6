/*
 * Checks that a source rooted in a directory opens what lies inside it and nothing that leads out,
 * whether by "..", an absolute path or a symbolic link. The rest covers reading, listing, named
 * pipes and edits made while the source exists. The tests root the source at "inside", one level
 * below the temporary directory.
 */
#include "web/disk_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.h"

namespace tessivane::web {
namespace {

using test_support::TempDir;

// Builds a new tree for each test. Two links lead to the second temporary directory, outside the
// root, and two stay within it.
class DiskSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("inside/index.html", "<p>hi</p>");
    dir_.Write("inside/b.txt", "b");
    dir_.Write("inside/a.txt", "a");
    std::filesystem::create_directories(dir_.path() / "inside/zdir");
    std::filesystem::create_directories(dir_.path() / "inside/cdir");
    outside_.Write("secret.txt", "secret");
    std::filesystem::create_symlink(outside_.path() / "secret.txt",
                                    dir_.path() / "inside/link.txt");
    std::filesystem::create_symlink(outside_.path(), dir_.path() / "inside/outdir");
    // A link target is resolved from the directory that holds the link, so this one means
    // inside/a.txt. It climbs out of zdir but not out of the root, and must open.
    std::filesystem::create_symlink("../a.txt", dir_.path() / "inside/zdir/back.txt");
    std::filesystem::create_symlink("a.txt", dir_.path() / "inside/alias.txt");
  }

  TempDir dir_;
  TempDir outside_;
};

struct OpenCase {
  std::string path;
  std::errc error;  // std::errc() when it opens
};

// Takes the tree from the fixture, so it is set up anew for each path.
class DiskOpenTest : public DiskSourceTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DiskOpenTest, OpensOnlyWhatIsInside) {
  const DiskSource source(dir_.path() / "inside");
  auto opened = source.Open(GetParam().path);
  if (GetParam().error == std::errc()) {
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message());
  } else {
    // Stops here if the path did open, since there would be no error to read below.
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), GetParam().error) << opened.error().message();
  }
}

// A refused path reports the same error as a missing one, so the answer does not tell whether
// something exists outside. "../inside/a.txt" is refused although it would come back to a file
// inside. "a.txt/more" also counts as missing, where the system's own error would be "not a
// directory". The last path holds a zero byte: passed on as a C string it would end there and open
// a.txt.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskOpenTest,
    ::testing::Values(OpenCase{".", std::errc()}, OpenCase{"index.html", std::errc()},
                      OpenCase{"zdir", std::errc()},
                      OpenCase{"missing.txt", std::errc::no_such_file_or_directory},
                      OpenCase{"a.txt/more", std::errc::no_such_file_or_directory},
                      OpenCase{"../inside/a.txt", std::errc::no_such_file_or_directory},
                      OpenCase{"zdir/../../x", std::errc::no_such_file_or_directory},
                      OpenCase{"/etc/passwd", std::errc::no_such_file_or_directory},
                      OpenCase{"", std::errc::no_such_file_or_directory},
                      OpenCase{"link.txt", std::errc::no_such_file_or_directory},
                      OpenCase{"outdir/secret.txt", std::errc::no_such_file_or_directory},
                      OpenCase{"outdir", std::errc::no_such_file_or_directory},
                      OpenCase{"alias.txt", std::errc()}, OpenCase{"zdir/back.txt", std::errc()},
                      OpenCase{std::string("a.txt\0.html", 11),
                               std::errc::no_such_file_or_directory}));

TEST_F(DiskSourceTest, FileReadsSeeksAndStats) {
  const DiskSource source(dir_.path() / "inside");
  auto opened = source.Open("index.html");
  ASSERT_TRUE(opened.ok());
  OpenFile& file = **opened;
  auto info = file.Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name, "index.html");
  EXPECT_EQ(info->size, 9);
  EXPECT_FALSE(info->isDir);
  ASSERT_TRUE(info->modTime.has_value());
  // SetUp has just written the file, so its time must be recent; five minutes leave room for a
  // slow machine.
  EXPECT_LT(std::chrono::system_clock::now() - *info->modTime, std::chrono::minutes(5));
  // A file on disk has no content in memory to hand out, so it has to be read.
  EXPECT_FALSE(file.ResidentContent().has_value());
  // Skips "<p>", leaving six of the nine bytes.
  ASSERT_TRUE(file.Seek(3).ok());
  char buffer[16];
  auto read = file.Read(buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, *read), "hi</p>");
  EXPECT_FALSE(file.ReadDir().ok());
}

TEST_F(DiskSourceTest, ListsSortedAndTellsDirectories) {
  const DiskSource source(dir_.path() / "inside");
  auto opened = source.Open(".");
  ASSERT_TRUE(opened.ok());
  auto entries = (*opened)->ReadDir();
  ASSERT_TRUE(entries.ok());
  std::vector<std::pair<std::string, bool>> seen;
  for (const DirEntry& entry : *entries) seen.emplace_back(entry.name, entry.isDir);
  // Links are listed as themselves and not followed: outdir is no directory here although its
  // target is one. The links that lead out appear too, even though opening them fails.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"a.txt", false},
                                                             {"alias.txt", false},
                                                             {"b.txt", false},
                                                             {"cdir", true},
                                                             {"index.html", false},
                                                             {"link.txt", false},
                                                             {"outdir", false},
                                                             {"zdir", true}}));
  auto file = source.Open("a.txt");
  ASSERT_TRUE(file.ok());
  char buffer[4];
  // A directory opens like a file; the failure comes with the attempt to read bytes from it.
  auto directory = source.Open("zdir");
  ASSERT_TRUE(directory.ok());
  EXPECT_FALSE((*directory)->Read(buffer).ok());
}

TEST_F(DiskSourceTest, NamedPipeDoesNotStallTheOpen) {
  // An ordinary open of a pipe for reading waits until someone opens it for writing. Nobody does
  // here, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir_.path() / "inside/pipe").c_str(), 0600), 0);
  const DiskSource source(dir_.path() / "inside");
  auto opened = source.Open("pipe");
  ASSERT_TRUE(opened.ok());
  char buffer[4];
  auto read = (*opened)->Read(buffer);
  // With no writer a read may report end of file or fail; both are accepted, as long as it
  // returns.
  EXPECT_TRUE(!read.ok() || *read == 0);
}

TEST_F(DiskSourceTest, EditsShowAtTheNextOpen) {
  const DiskSource source(dir_.path() / "inside");
  // The source exists before the edit, so a size or content remembered at construction would show
  // as the old single byte.
  dir_.Write("inside/a.txt", "changed");
  auto opened = source.Open("a.txt");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->Stat()->size, 7);
}

}  // namespace
}  // namespace tessivane::web
