// The store that the build packed into this test program, checked against resources/ on disk,
// and the packer that made it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/built_in.h"
#include "store/store.h"
#include "test_support/subprocess.h"
#include "test_support/temp_dir.h"

namespace tessivane::store {
namespace {

namespace fs = std::filesystem;

// Read when the tests run, while the store was packed at build time; a file changed in between
// without a rebuild makes the comparisons fail.
const fs::path kResources = TESSIVANE_RESOURCES_DIR;

// A file that can't be opened gives an empty string, not an error, so callers must rule that out
// where it matters.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Store name → content of every file under resources/, or under resources/web for `prefix` web.
std::map<std::string, std::string> FilesOnDisk(const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(kResources / prefix)) {
    if (!item.is_regular_file()) continue;
    // Names are relative to `resources/` whichever folder is walked: with the prefix `web` a key
    // still reads `resources/web/index.html`, as in the store.
    files["resources/" + item.path().lexically_relative(kResources).generic_string()] =
        ReadFile(item.path());
  }
  return files;
}

// Walks the tree depth first through its public interface. It returns void because googletest's
// `ASSERT_` macros require that; a failed one leaves only the current call, but the test still
// counts as failed.
void CollectTree(const FileSource& tree, const std::string& path,
                 std::map<std::string, std::string>& into) {
  Result<std::unique_ptr<OpenFile>> opened = tree.Open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  OpenFile& handle = **opened;
  // `ResidentContent` holds no value for a directory, so it is dereferenced only after this check.
  if (!handle.Stat()->isDir) {
    into[path] = std::string(*handle.ResidentContent());
    return;
  }
  const Result<std::vector<DirEntry>> listing = handle.ReadDir();
  ASSERT_TRUE(listing.ok());
  for (const DirEntry& entry : listing.value()) {
    // Children of the root get no prefix, since `Open` refuses a path such as `./resources`.
    CollectTree(tree, path == "." ? entry.name : path + "/" + entry.name, into);
  }
}

TEST(BuiltInStore, HoldsEveryFileUnderResourcesAndNothingElse) {
  std::map<std::string, std::string> stored;
  std::map<std::string, std::int64_t> sizes;
  for (const PackedAsset& entry : BuiltInPackedAssets()) {
    const Result<std::string> bytes = Asset(entry.name);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    stored[std::string(entry.name)] = bytes.value();
    sizes[std::string(entry.name)] = entry.size;
  }
  const auto onDisk = FilesOnDisk("");
  // Without this, an empty folder and an empty store would agree and the test would pass with
  // nothing compared.
  ASSERT_FALSE(onDisk.empty());
  // Equal counts, together with every disk file being found in the store, leave no room for an
  // extra entry.
  EXPECT_EQ(stored.size(), onDisk.size());
  for (const auto& [name, content] : onDisk) {
    ASSERT_TRUE(stored.count(name)) << name << " is not in the store";
    // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing both whole files.
    EXPECT_TRUE(stored[name] == content) << name << " differs from the file";
    EXPECT_EQ(sizes[name], static_cast<std::int64_t>(content.size())) << name;
  }
}

// The first ten bytes must equal the fixed header, and the size recorded in the table must match
// what the blob unpacks to.
TEST(BuiltInStore, EveryBlobIsOneBareGzipMember) {
  const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  ASSERT_FALSE(BuiltInPackedAssets().empty());
  for (const PackedAsset& entry : BuiltInPackedAssets()) {
    EXPECT_EQ(entry.blob.substr(0, 10), header) << entry.name;
    const Result<std::string> unpacked = UnpackAsset(entry.blob, entry.name);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_EQ(static_cast<std::int64_t>(unpacked->size()), entry.size) << entry.name;
  }
}

TEST(BuiltInPageTree, HoldsThePageFilesPlainAndNothingElse) {
  std::map<std::string, std::string> inTree;
  CollectTree(Assets(), ".", inTree);
  const auto onDisk = FilesOnDisk("web");
  ASSERT_FALSE(onDisk.empty());
  EXPECT_EQ(inTree.size(), onDisk.size());
  for (const auto& [path, content] : onDisk) {
    ASSERT_TRUE(inTree.count(path)) << path << " is not in the tree";
    EXPECT_TRUE(inTree[path] == content) << path << " differs from the file";
  }
}

// Runs the packer in fresh output folders; they go away afterwards.
class PackerTest : public testing::Test {
 protected:
  test_support::Finished Pack(const fs::path& resources, const fs::path& output) {
    return test_support::RunProgram(TESSIVANE_PACKER,
                                    {TESSIVANE_PACKER, resources.string(), output.string()},
                                    std::chrono::seconds(60));
  }

  // `dir_` refers to the path from `temp_`, so `temp_` must stay declared first.
  test_support::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(PackerTest, SameResourcesGiveTheSameBytes) {
  for (const char* output : {"first", "second"}) {
    const auto finished = Pack(kResources, dir_ / output);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
  }
  for (const char* file : {"packed.bin", "plain.bin", "store_data.s", "store_table.cpp"}) {
    const std::string first = ReadFile(dir_ / "first" / file);
    // Two missing files would both read as empty strings and compare equal.
    EXPECT_FALSE(first.empty()) << file;
    EXPECT_TRUE(first == ReadFile(dir_ / "second" / file)) << file << " differs between runs";
  }
}

TEST_F(PackerTest, OddNamesBecomeEscapedLiterals) {
  const fs::path resources = dir_ / "in";
  fs::create_directories(resources / "web");
  // The file's real name is `a "q"\b.txt`. The table must spell the quote as `\042` and the
  // backslash as `\134`: an octal escape ends after three digits, so the `b` that follows stays a
  // letter, while a hexadecimal escape would swallow it. The stream closes at the end of the
  // statement, so the file is complete before the packer runs.
  std::ofstream(resources / "web" / "a \"q\"\\b.txt") << "x";
  std::ofstream(resources / "empty.txt");
  ASSERT_EQ(Pack(resources, dir_ / "out").exitStatus, 0);
  const std::string table = ReadFile(dir_ / "out" / "store_table.cpp");
  EXPECT_THAT(table, testing::HasSubstr(R"("resources/web/a \042q\042\134b.txt")"));
  // `resources/empty.txt` sorts before `resources/web/` and so gets number 0. It lies outside
  // `web`, which leaves one page file for the array below.
  EXPECT_THAT(table, testing::HasSubstr(R"({"resources/empty.txt", {tessivane_store_packed_0, )"));
  EXPECT_THAT(table, testing::HasSubstr("std::array<PageFile, 1>"));
}

TEST_F(PackerTest, MissingResourcesFail) {
  const auto finished = Pack(dir_ / "absent", dir_ / "out");
  EXPECT_EQ(finished.exitStatus, 1);
  EXPECT_THAT(finished.standardError, testing::HasSubstr("absent is no directory"));
  // The packer must fail before it creates its output folder.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace
}  // namespace tessivane::store
