#include "store/asset_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/quote.h"
#include "store/gzip.h"
#include "test_support/temp_dir.h"

namespace tessivane::store {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr time_t kModTime = 1630828981;

// A small store with the layout of the real one, a damaged blob among its archives.
class FixtureStore {
 public:
  FixtureStore() {
    Add("resources/icon.svg", "<svg viewBox=\"0 0 1024 1024\"/>");
    Add("resources/web/index.html", "<!doctype html><div id=\"app\"></div>");
    Add("resources/web/favicon.ico", std::string("\0\0\1\0icon", 8));
    Add("resources/web/assets/app.js", "console.log('page')");
    Add("vendor/bridge.zip", "PK bridge");
    Add("vendor/runtime.zip", "PK runtime", /*damage=*/true);
    for (const auto& [name, blob, size] : blobs_) entries_.push_back({name, blob, size});
  }

  const std::string& Content(const std::string& name) const { return contents_.at(name); }
  AssetStore Build() const { return AssetStore(entries_); }

 private:
  void Add(const std::string& name, const std::string& content, bool damage = false) {
    std::string blob = GzipPack(content);
    if (damage) blob[blob.size() - 6] ^= 0x01;  // a flipped bit in the CRC-32
    blobs_.push_back({name, blob, static_cast<std::int64_t>(content.size())});
    contents_[name] = content;
  }

  struct Blob {
    std::string name;
    std::string blob;
    std::int64_t size;
  };
  std::vector<Blob> blobs_;  // filled before entries_ points into it
  std::vector<PackedAsset> entries_;
  std::map<std::string, std::string> contents_;
};

const std::string kRuntimeDamage =
    "can't read by error: Read \"vendor/runtime.zip\": incorrect data check";

class AssetStoreTest : public testing::Test {
 protected:
  FixtureStore fixture_;
  AssetStore store_ = fixture_.Build();
};

struct ReadCase {
  std::string name;
  std::string content;  // of this store name when it succeeds
  std::string error;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << Quote(c.name); }

class AssetTest : public AssetStoreTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(AssetTest, ReadsByNameWithBackslashesAsSlashes) {
  const Result<std::string> bytes = store_.Asset(GetParam().name);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(bytes.value(), fixture_.Content(GetParam().content));
  } else {
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, AssetTest,
    testing::Values(
        ReadCase{"resources/web/index.html", "resources/web/index.html", ""},
        ReadCase{R"(resources\web\index.html)", "resources/web/index.html", ""},
        ReadCase{R"(resources\web/favicon.ico)", "resources/web/favicon.ico", ""},
        ReadCase{"/resources/web/index.html", "", "Asset /resources/web/index.html not found"},
        ReadCase{R"(\resources\web\index.html)", "",
                 R"(Asset \resources\web\index.html not found)"},
        ReadCase{"resources/web", "", "Asset resources/web not found"},
        ReadCase{"resources/web/", "", "Asset resources/web/ not found"},
        ReadCase{"resources/./web/index.html", "", "Asset resources/./web/index.html not found"},
        ReadCase{"Resources/web/index.html", "", "Asset Resources/web/index.html not found"},
        ReadCase{"", "", "Asset  not found"},
        ReadCase{"vendor/runtime.zip", "", "Asset vendor/runtime.zip " + kRuntimeDamage},
        ReadCase{R"(vendor\runtime.zip)", "", R"(Asset vendor\runtime.zip )" + kRuntimeDamage}));

TEST_F(AssetStoreTest, AssetInfoReportsTheFixedMetadata) {
  const Result<AssetFileInfo> info = store_.AssetInfo(R"(resources\web\favicon.ico)");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Name(), "resources/web/favicon.ico");
  EXPECT_EQ(info->Size(), 8);
  EXPECT_EQ(info->Mode(), 0644u);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(info->ModTime()), kModTime);
  EXPECT_FALSE(info->IsDir());
}

TEST_F(AssetStoreTest, AssetInfoFailsLikeAssetWithItsOwnName) {
  const std::map<std::string, std::string> failures{
      {"resources/web", "AssetInfo resources/web not found"},
      {"/resources/icon.svg", "AssetInfo /resources/icon.svg not found"},
      {"vendor/runtime.zip", "AssetInfo vendor/runtime.zip " + kRuntimeDamage}};
  for (const auto& [name, message] : failures) {
    const Result<AssetFileInfo> info = store_.AssetInfo(name);
    ASSERT_FALSE(info.ok()) << name;
    EXPECT_EQ(info.error().message(), message);
  }
}

struct DirCase {
  std::string name;
  std::vector<std::string> children;  // sorted; empty when it fails
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << Quote(c.name); }

class AssetDirTest : public AssetStoreTest, public testing::WithParamInterface<DirCase> {};

TEST_P(AssetDirTest, ListsDirectoriesAndRefusesEverythingElse) {
  Result<std::vector<std::string>> children = store_.AssetDir(GetParam().name);
  if (GetParam().children.empty()) {
    ASSERT_FALSE(children.ok());
    EXPECT_EQ(children.error().message(), "Asset " + GetParam().name + " not found");
    EXPECT_EQ(children.error().code(), std::errc::no_such_file_or_directory);
  } else {
    ASSERT_TRUE(children.ok()) << children.error().message();
    std::sort(children->begin(), children->end());
    EXPECT_EQ(*children, GetParam().children);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, AssetDirTest,
    testing::Values(DirCase{"", {"resources", "vendor"}}, DirCase{"resources", {"icon.svg", "web"}},
                    DirCase{"resources/web", {"assets", "favicon.ico", "index.html"}},
                    DirCase{R"(resources\web)", {"assets", "favicon.ico", "index.html"}},
                    DirCase{"resources/web/assets", {"app.js"}}, DirCase{"resources/", {}},
                    DirCase{"/resources", {}}, DirCase{"resources//web", {}},
                    DirCase{"resources/web/index.html", {}},
                    DirCase{"resources/web/index.html/x", {}}, DirCase{"vendor/runtime.zip", {}},
                    DirCase{"missing", {}}));

struct PathCase {
  std::string dir;
  std::string name;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << Quote(c.dir) << " " << Quote(c.name); }

class AssetPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(AssetPathTest, JoinsAndCleansLexically) {
  EXPECT_EQ(AssetPath(GetParam().dir, GetParam().name).string(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetPathTest,
    testing::Values(PathCase{"data", "resources/web/index.html", "data/resources/web/index.html"},
                    PathCase{"data", R"(resources\web)", "data/resources/web"},
                    PathCase{"data/", "/a//b/", "data/a/b"},
                    PathCase{"/tmp/x", "./a/../b", "/tmp/x/b"}, PathCase{"data", "../up", "up"},
                    PathCase{"/", "..", "/"}, PathCase{"", "a/b", "a/b"}, PathCase{"", ".", "."},
                    PathCase{"data", "", "data"}, PathCase{"", "", ""}, PathCase{"", "//", ""}));

// Restores into a fresh directory under a chosen file-creation mask; both go away afterwards.
class RestoreTest : public AssetStoreTest {
 protected:
  void SetUp() override { savedMask_ = ::umask(022); }
  void TearDown() override { ::umask(savedMask_); }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static struct stat StatOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
  }
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir_)) {
      paths.push_back(item.path().lexically_relative(dir_).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  test_support::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  mode_t savedMask_ = 022;
};

class RestoreUnderMaskTest : public RestoreTest, public testing::WithParamInterface<mode_t> {};

TEST_P(RestoreUnderMaskTest, WritesTheSubtreeWithModesAndTimes) {
  const mode_t mask = GetParam();
  ::umask(mask);

  const Status restored = store_.RestoreAssets(dir_, "resources");
  ASSERT_TRUE(restored.ok()) << restored.error().message();

  EXPECT_THAT(Tree(), ElementsAre("resources", "resources/icon.svg", "resources/web",
                                  "resources/web/assets", "resources/web/assets/app.js",
                                  "resources/web/favicon.ico", "resources/web/index.html"));
  for (const char* name : {"resources/icon.svg", "resources/web/assets/app.js",
                           "resources/web/favicon.ico", "resources/web/index.html"}) {
    const struct stat info = StatOf(dir_ / name);  // before reading moves the access time
    EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask) << name;
    EXPECT_EQ(info.st_mtim.tv_sec, kModTime) << name;
    EXPECT_EQ(info.st_atim.tv_sec, kModTime) << name;
    EXPECT_EQ(ReadFile(dir_ / name), store_.Asset(name).value()) << name;
  }
  for (const char* name : {"resources", "resources/web", "resources/web/assets"}) {
    EXPECT_EQ(StatOf(dir_ / name).st_mode & 07777, 0755u & ~mask) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, RestoreUnderMaskTest, testing::Values(022, 027, 077));

TEST_F(RestoreTest, OverAnExistingFileReplacesContentAndTimesButKeepsPermissions) {
  fs::create_directories(dir_ / "resources/web");
  const fs::path file = dir_ / "resources/web/index.html";
  std::ofstream(file) << std::string(500, 'o');  // longer than the entry: must be truncated
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

  const Status restored = store_.RestoreAsset(dir_, "resources/web/index.html");
  ASSERT_TRUE(restored.ok()) << restored.error().message();

  const struct stat info = StatOf(file);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_mtim.tv_sec, kModTime);
  EXPECT_EQ(info.st_atim.tv_sec, kModTime);
  EXPECT_EQ(ReadFile(file), fixture_.Content("resources/web/index.html"));
}

TEST_F(RestoreTest, BackslashNameWritesTheSamePlaces) {
  const Status restored = store_.RestoreAsset(dir_, R"(resources\web\assets\app.js)");
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_THAT(Tree(), ElementsAre("resources", "resources/web", "resources/web/assets",
                                  "resources/web/assets/app.js"));
  EXPECT_EQ(ReadFile(dir_ / "resources/web/assets/app.js"), "console.log('page')");
}

TEST_F(RestoreTest, TopLevelFileNeedsNoFolder) {
  const std::string blob = GzipPack("top");
  const PackedAsset top{"top.txt", blob, 3};
  const AssetStore store(std::span(&top, 1));
  const Status restored = store.RestoreAssets(dir_, "");
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_THAT(Tree(), ElementsAre("top.txt"));
  EXPECT_EQ(ReadFile(dir_ / "top.txt"), "top");
}

struct FailedRestoreCase {
  std::string name;
  bool wholeTree;  // RestoreAssets rather than RestoreAsset
  std::string error;
};

void PrintTo(const FailedRestoreCase& c, std::ostream* os) {
  *os << (c.wholeTree ? "RestoreAssets " : "RestoreAsset ") << Quote(c.name);
}

class FailedRestoreTest : public RestoreTest,
                          public testing::WithParamInterface<FailedRestoreCase> {};

TEST_P(FailedRestoreTest, ReturnsTheReadErrorAndCreatesNothing) {
  const FailedRestoreCase& c = GetParam();
  const Status restored =
      c.wholeTree ? store_.RestoreAssets(dir_, c.name) : store_.RestoreAsset(dir_, c.name);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(), c.error);
  EXPECT_THAT(Tree(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, FailedRestoreTest,
    testing::Values(FailedRestoreCase{"resources/missing.txt", true,
                                      "Asset resources/missing.txt not found"},
                    FailedRestoreCase{"resources/", true, "Asset resources/ not found"},
                    FailedRestoreCase{"resources/web", false, "Asset resources/web not found"},
                    FailedRestoreCase{"vendor/runtime.zip", false,
                                      "Asset vendor/runtime.zip " + kRuntimeDamage},
                    FailedRestoreCase{"vendor/runtime.zip", true,
                                      "Asset vendor/runtime.zip " + kRuntimeDamage}));

TEST_F(RestoreTest, SubtreeStopsAtTheDamagedEntryWithoutWritingIt) {
  const Status restored = store_.RestoreAssets(dir_, "vendor");
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(), "Asset vendor/runtime.zip " + kRuntimeDamage);
  EXPECT_FALSE(fs::exists(dir_ / "vendor/runtime.zip"));
}

TEST_F(RestoreTest, FileInPlaceOfAFolderGivesTheSystemError) {
  std::ofstream(dir_ / "resources") << "not a folder";
  const Status restored = store_.RestoreAssets(dir_, "resources");
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(),
            "mkdir " + (dir_ / "resources").string() + ": Not a directory");
  EXPECT_EQ(restored.error().code(), std::errc::not_a_directory);
}

TEST_F(RestoreTest, FolderInPlaceOfAFileGivesTheSystemError) {
  fs::create_directories(dir_ / "resources/icon.svg");
  const Status restored = store_.RestoreAsset(dir_, "resources/icon.svg");
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message(),
            "open " + (dir_ / "resources/icon.svg").string() + ": Is a directory");
  EXPECT_EQ(restored.error().code(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace tessivane::store
