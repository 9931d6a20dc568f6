#include "store/store.h"

#include "store/built_in.h"

namespace tessivane::store {
namespace {

const AssetStore& BuiltIn() {
  static const AssetStore store(BuiltInPackedAssets());
  return store;
}

}  // namespace

Result<std::string> Asset(std::string_view name) { return BuiltIn().Asset(name); }

Result<AssetFileInfo> AssetInfo(std::string_view name) { return BuiltIn().AssetInfo(name); }

Result<std::vector<std::string>> AssetDir(std::string_view name) {
  return BuiltIn().AssetDir(name);
}

Status RestoreAsset(const std::filesystem::path& dir, std::string_view name) {
  return BuiltIn().RestoreAsset(dir, name);
}

Status RestoreAssets(const std::filesystem::path& dir, std::string_view name) {
  return BuiltIn().RestoreAssets(dir, name);
}

}  // namespace tessivane::store
