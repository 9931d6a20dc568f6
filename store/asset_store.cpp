#include "store/asset_store.h"

#include <algorithm>

#include "common/path.h"
#include "common/quote.h"
#include "store/file_writer.h"
#include "store/gzip.h"

namespace tessivane::store {
namespace {

constexpr mode_t kDirectoryMode = 0755;

// A backslash counts as a slash; nothing else changes.
std::string CanonicalName(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  return canonical;
}

// Splits at every slash, keeping empty elements.
std::vector<std::string_view> SplitElements(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    elements.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return elements;
    start = slash + 1;
  }
}

// Joins the non-empty parts with slashes and cleans the result; empty when every part is empty.
std::string JoinPath(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

Error NotFound(std::string_view operation, std::string_view name) {
  return Error(std::string(operation) + " " + std::string(name) + " not found",
               std::make_error_code(std::errc::no_such_file_or_directory));
}

Loader MakeLoader(const PackedAsset& entry) {
  return [name = std::string(entry.name), blob = entry.blob,
          size = entry.size]() -> Result<AssetRecord> {
    Result<std::string> bytes = UnpackAsset(blob, name);
    if (!bytes) return bytes.error();
    return AssetRecord{std::move(bytes).value(), AssetFileInfo(name, size)};
  };
}

}  // namespace

Result<std::string> UnpackAsset(std::string_view blob, std::string_view name) {
  Result<std::string> bytes = GzipUnpack(blob);
  if (!bytes) return bytes.error().Wrap("Read " + Quote(name) + ": " + bytes.error().message());
  return bytes;
}

std::filesystem::path AssetPath(const std::filesystem::path& dir, std::string_view name) {
  const std::string canonical = CanonicalName(name);
  const std::string dirText = dir.string();
  std::vector<std::string_view> parts{dirText};
  for (std::string_view element : SplitElements(canonical)) parts.push_back(element);
  return JoinPath(parts);
}

AssetStore::AssetStore(std::span<const PackedAsset> entries) {
  for (const PackedAsset& entry : entries) {
    Loader loader = MakeLoader(entry);
    AssetNode* node = &assetTree_;
    for (std::string_view element : SplitElements(entry.name)) {
      node = &node->children[std::string(element)];
    }
    node->load = loader;
    assetTable_.emplace(std::string(entry.name), std::move(loader));
  }
}

Result<AssetRecord> AssetStore::Load(std::string_view name, std::string_view operation) const {
  const auto found = assetTable_.find(CanonicalName(name));
  if (found == assetTable_.end()) return NotFound(operation, name);
  Result<AssetRecord> record = found->second();
  if (!record) {
    return record.error().Wrap(std::string(operation) + " " + std::string(name) +
                               " can't read by error: " + record.error().message());
  }
  return record;
}

Result<std::string> AssetStore::Asset(std::string_view name) const {
  Result<AssetRecord> record = Load(name, "Asset");
  if (!record) return record.error();
  return std::move(record->bytes);
}

Result<AssetFileInfo> AssetStore::AssetInfo(std::string_view name) const {
  Result<AssetRecord> record = Load(name, "AssetInfo");
  if (!record) return record.error();
  return std::move(record->info);
}

Result<std::vector<std::string>> AssetStore::AssetDir(std::string_view name) const {
  const AssetNode* node = &assetTree_;
  if (!name.empty()) {
    const std::string canonical = CanonicalName(name);
    for (std::string_view element : SplitElements(canonical)) {
      const auto child = node->children.find(std::string(element));
      if (child == node->children.end()) return NotFound("Asset", name);
      node = &child->second;
    }
  }
  if (node->load) return NotFound("Asset", name);
  std::vector<std::string> names;
  for (const auto& [childName, child] : node->children) names.push_back(childName);
  return names;
}

Status AssetStore::RestoreAsset(const std::filesystem::path& dir, std::string_view name) const {
  Result<std::string> bytes = Asset(name);
  if (!bytes) return bytes.error();
  Result<AssetFileInfo> info = AssetInfo(name);
  if (!info) return info.error();

  const std::string canonical = CanonicalName(name);
  const std::size_t lastSlash = canonical.rfind('/');
  const std::string parent = lastSlash == std::string::npos ? "." : canonical.substr(0, lastSlash);
  if (Status made = MakeDirectories(AssetPath(dir, parent), kDirectoryMode); !made) return made;

  const std::filesystem::path file = AssetPath(dir, canonical);
  if (Status written = WriteWholeFile(file, *bytes, info->Mode()); !written) return written;
  return SetFileTimes(file, info->ModTime());
}

Status AssetStore::RestoreAssets(const std::filesystem::path& dir, std::string_view name) const {
  Result<std::vector<std::string>> children = AssetDir(name);
  if (!children) return RestoreAsset(dir, name);
  for (const std::string& child : *children) {
    if (Status restored = RestoreAssets(dir, JoinPath({name, child})); !restored) return restored;
  }
  return Status::Ok();
}

}  // namespace tessivane::store
