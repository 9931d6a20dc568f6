/*
 * Builds one PageTree from four small files and checks it through the handles that Open returns.
 * Missing paths, listings and Stat results are tables of cases run by parameterised tests, while
 * reading, offsets, refusals and resident content have single tests on the same fixture. No
 * directory is among the inputs, so the tests expect the tree to derive directories from the file
 * paths.
 */
#include "store/page_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessivane::store {
namespace {

const std::string kIndex = "<!doctype html><title>page</title>";
// The explicit length keeps the zero bytes: built from the literal alone, the string would stop at
// the first one and be empty. StatTest expects the same 7 as the file's size.
const std::string kIcon("\0\0\1\0\1\0 ", 7);
const std::string kScript = "import './style.css'";
const std::string kStyle = "body{}";

const PageFile kFiles[] = {
    {"resources/web/index.html", kIndex},
    {"resources/web/favicon.ico", kIcon},
    {"resources/web/assets/index.js", kScript},
    {"resources/web/assets/index.css", kStyle},
};

class PageTreeTest : public testing::Test {
 protected:
  // A failed open is recorded as a non-fatal failure and gives null, so callers assert on the
  // pointer before they use it. The message is streamed, and error() called for it, only when the
  // expectation fails.
  std::unique_ptr<OpenFile> MustOpen(std::string_view path) {
    Result<std::unique_ptr<OpenFile>> opened = tree_.Open(path);
    EXPECT_TRUE(opened.ok()) << path << ": " << opened.error().message();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // GoogleTest constructs a new fixture for each test, so no test sees a tree that another has
  // used.
  PageTree tree_{kFiles};
};

class MissingPathTest : public PageTreeTest, public testing::WithParamInterface<std::string> {};

TEST_P(MissingPathTest, DoesNotExist) {
  const Result<std::unique_ptr<OpenFile>> opened = tree_.Open(GetParam());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code(), std::errc::no_such_file_or_directory);
  // The message repeats the path exactly as asked for; the empty path gives "open : file does not
  // exist".
  EXPECT_EQ(opened.error().message(), "open " + GetParam() + ": file does not exist");
}

// Paths are matched literally, without normalising: "./resources", "resources//web" and
// "resources/web/" fail although the directory they would lead to exists, and so does "Resources"
// for its capital letter. The root opens as "." in the tests below, but not as "" or "/".
INSTANTIATE_TEST_SUITE_P(Paths, MissingPathTest,
                         testing::Values("", "/", "/resources", "resources/", "resources/web/",
                                         "resources//web", "./resources", "resources/./web",
                                         "resources/web/../web", "..", "Resources",
                                         "resources/web/index.html/", "resources/web/index.htm",
                                         "resources/web/index.html/x", "web/index.html"));

struct ListingCase {
  std::string path;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its
// path.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.path; }

class ListingTest : public PageTreeTest, public testing::WithParamInterface<ListingCase> {};

TEST_P(ListingTest, SortedByName) {
  auto dir = MustOpen(GetParam().path);
  ASSERT_NE(dir, nullptr);
  const Result<std::vector<DirEntry>> listing = dir->ReadDir();
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  std::vector<std::pair<std::string, bool>> got;
  for (const DirEntry& entry : listing.value()) got.emplace_back(entry.name, entry.isDir);
  // Vectors compare element by element, so a right set of entries in the wrong order fails too.
  EXPECT_EQ(got, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ListingTest,
    testing::Values(ListingCase{".", {{"resources", true}}},
                    ListingCase{"resources", {{"web", true}}},
                    ListingCase{"resources/web",
                                {{"assets", true}, {"favicon.ico", false}, {"index.html", false}}},
                    ListingCase{"resources/web/assets",
                                {{"index.css", false}, {"index.js", false}}}));

struct StatCase {
  std::string path;
  std::string name;
  std::int64_t size;
  std::uint32_t mode;
  bool isDir;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.path; }

class StatTest : public PageTreeTest, public testing::WithParamInterface<StatCase> {};

// The expected modes hold permission bits only; whether the entry is a directory is told by isDir
// alone.
TEST_P(StatTest, ReportsNameSizeModeAndNoTime) {
  auto file = MustOpen(GetParam().path);
  ASSERT_NE(file, nullptr);
  const Result<FileInfo> info = file->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name, GetParam().name);
  EXPECT_EQ(info->size, GetParam().size);
  EXPECT_EQ(info->mode, GetParam().mode);
  EXPECT_EQ(info->isDir, GetParam().isDir);
  EXPECT_FALSE(info->modTime.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StatTest,
    testing::Values(StatCase{".", ".", 0, 0555, true},
                    StatCase{"resources/web", "web", 0, 0555, true},
                    StatCase{"resources/web/index.html", "index.html",
                             static_cast<std::int64_t>(kIndex.size()), 0444, false},
                    StatCase{"resources/web/favicon.ico", "favicon.ico", 7, 0444, false}));

TEST_F(PageTreeTest, ReadsInPiecesAndSeeks) {
  auto file = MustOpen("resources/web/index.html");
  ASSERT_NE(file, nullptr);
  std::string content;
  // Much smaller than the 34 bytes of the page, so the content must come together over several
  // reads, each going on where the last one stopped.
  char buffer[4];
  while (true) {
    const Result<std::size_t> got = file->Read(buffer);
    ASSERT_TRUE(got.ok());
    if (got.value() == 0) break;
    content.append(buffer, got.value());
  }
  EXPECT_EQ(content, kIndex);

  // The offset counts from the start of the file: the handle stands at the end by now, and seeking
  // to 10 must make the last 24 bytes readable again.
  ASSERT_TRUE(file->Seek(10).ok());
  char rest[64];
  const Result<std::size_t> tail = file->Read(rest);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(std::string(rest, tail.value()), kIndex.substr(10));

  // The size itself, 34, is a valid offset where a read gives 0 bytes; 35 and -1 are refused.
  ASSERT_TRUE(file->Seek(static_cast<std::int64_t>(kIndex.size())).ok());
  EXPECT_EQ(file->Read(rest).value(), 0u);
  EXPECT_EQ(file->Seek(static_cast<std::int64_t>(kIndex.size()) + 1).error().code(),
            std::errc::invalid_argument);
  EXPECT_EQ(file->Seek(-1).error().code(), std::errc::invalid_argument);
}

TEST_F(PageTreeTest, HandlesKeepTheirOwnOffsets) {
  auto first = MustOpen("resources/web/favicon.ico");
  auto second = MustOpen("resources/web/favicon.ico");
  ASSERT_TRUE(first && second);
  char buffer[3];
  // Moves the first handle to offset 3. If the two shared an offset, the second would get only the
  // remaining 4 of 7 bytes.
  ASSERT_EQ(first->Read(buffer).value(), 3u);
  char all[16];
  ASSERT_EQ(second->Read(all).value(), kIcon.size());
  EXPECT_EQ(std::string(all, kIcon.size()), kIcon);
}

TEST_F(PageTreeTest, FilesAndDirectoriesRefuseEachOthersOperations) {
  auto dir = MustOpen("resources/web");
  auto file = MustOpen("resources/web/index.html");
  ASSERT_TRUE(dir && file);
  char buffer[8];
  EXPECT_EQ(dir->Read(buffer).error().code(), std::errc::is_a_directory);
  EXPECT_EQ(file->ReadDir().error().code(), std::errc::not_a_directory);
  EXPECT_FALSE(dir->ResidentContent().has_value());
}

TEST_F(PageTreeTest, ResidentContentIsTheBuiltInBytesUncopied) {
  auto file = MustOpen("resources/web/assets/index.js");
  ASSERT_NE(file, nullptr);
  const std::optional<std::string_view> content = file->ResidentContent();
  ASSERT_TRUE(content.has_value());
  // Comparing addresses rather than text is the point: a copy with equal bytes would fail. It also
  // means that the built-in strings must outlive the views handed out.
  EXPECT_EQ(content->data(), kScript.data());
  EXPECT_EQ(content->size(), kScript.size());
}

}  // namespace
}  // namespace tessivane::store
