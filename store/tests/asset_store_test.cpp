/*
 * Checks the name lookup and the error messages of `AssetStore` on a small store built in memory.
 * `FixtureStore` packs its contents with `GzipPack` and damages one blob; a new store is built
 * from it for each test. Each case reads one name and compares either the content remembered for
 * the store name or the full error message.
 */
#include "store/asset_store.h"

#include <gtest/gtest.h>

#include <map>

#include "common/quote.h"
#include "store/gzip.h"

namespace tessivane::store {
namespace {

// A small store with the layout of the real one, a damaged blob among its archives.
class FixtureStore {
 public:
  FixtureStore() {
    Add("resources/icon.svg", "<svg viewBox=\"0 0 1024 1024\"/>");
    Add("resources/web/index.html", "<!doctype html><div id=\"app\"></div>");
    // The length is given because a plain literal would end at its first NUL byte: four bytes and
    // `icon` make 8.
    Add("resources/web/favicon.ico", std::string("\0\0\1\0icon", 8));
    Add("resources/web/assets/app.js", "console.log('page')");
    Add("vendor/bridge.zip", "PK bridge");
    Add("vendor/runtime.zip", "PK runtime", /*damage=*/true);
    // Must follow the last `Add`: the entries view strings inside `blobs_`, and another push could
    // move those strings and leave the views dangling.
    for (const auto& [name, blob, size] : blobs_) entries_.push_back({name, blob, size});
  }

  const std::string& Content(const std::string& name) const { return contents_.at(name); }
  AssetStore Build() const { return AssetStore(entries_); }

 private:
  void Add(const std::string& name, const std::string& content, bool damage = false) {
    std::string blob = GzipPack(content);
    // The last 8 bytes are the CRC-32 and the length, 4 each, so `size() - 6` is the third CRC
    // byte. The data still inflates and only the checksum fails.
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
  // Declared before `store_`, whose entries view its blobs: members are built in order and
  // destroyed in reverse.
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

// Entries are files, so the folder name `resources/web` is not found. A leading slash, `.` and
// letter case are not evened out. Messages repeat the requested name, so the empty one leaves two
// spaces in a row.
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

}  // namespace
}  // namespace tessivane::store
