#pragma once
// The compressed resource store: gzip blobs addressed by slash-separated names. Every read unpacks
// its blob anew; nothing is cached.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::store {

// One packed file as the build lays it into the program: its store name, its gzip blob and the
// unpacked size. The blob must outlive the store.
struct PackedAsset {
  std::string_view name;
  std::string_view blob;
  std::int64_t size;
};

class AssetStore {
 public:
  explicit AssetStore(std::span<const PackedAsset> entries);

  // The unpacked bytes of an entry. In the name a backslash counts as a slash; nothing else is
  // normalised. Messages quote the name as given.
  Result<std::string> Asset(std::string_view name) const;

 private:
  std::map<std::string, std::function<Result<std::string>()>, std::less<>> assetTable_;
};

// Inflates a blob; a failure reads `Read "resources/x.png": ` and the decompressor's message.
Result<std::string> UnpackAsset(std::string_view blob, std::string_view name);

}  // namespace tessivane::store
