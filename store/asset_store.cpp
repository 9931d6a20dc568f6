/*
 * Turns the packed entries into a map from name to unpacking function and serves a read by calling
 * the function it finds. Construction unpacks nothing, so a damaged blob shows only when it is
 * read. A failure gains context on its way out: the decompressor's message, then `Read "name"`,
 * then the asset name as requested.
 */
#include "store/asset_store.h"

#include <algorithm>

#include "common/quote.h"
#include "store/gzip.h"

namespace tessivane::store {
namespace {

// A backslash counts as a slash; nothing else changes.
std::string CanonicalName(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  return canonical;
}

}  // namespace

Result<std::string> UnpackAsset(std::string_view blob, std::string_view name) {
  Result<std::string> bytes = GzipUnpack(blob);
  if (!bytes) return bytes.error().Wrap("Read " + Quote(name));
  return bytes;
}

AssetStore::AssetStore(std::span<const PackedAsset> entries) {
  for (const PackedAsset& entry : entries) {
    // The function owns a copy of the name but only views the blob. `emplace` keeps the first of
    // two entries with the same name.
    assetTable_.emplace(
        std::string(entry.name),
        [name = std::string(entry.name), blob = entry.blob] { return UnpackAsset(blob, name); });
  }
}

Result<std::string> AssetStore::Asset(std::string_view name) const {
  const auto found = assetTable_.find(CanonicalName(name));
  if (found == assetTable_.end()) {
    return Error("Asset " + std::string(name) + " not found",
                 std::make_error_code(std::errc::no_such_file_or_directory));
  }
  Result<std::string> bytes = found->second();
  if (!bytes) return bytes.error().Wrap("Asset " + std::string(name) + " can't read by error");
  return bytes;
}

}  // namespace tessivane::store
