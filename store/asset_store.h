#pragma once
// The compressed resource store: gzip blobs addressed by slash-separated names, read, listed and
// restored to disk. Every read unpacks its blob anew; nothing is cached.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessivane::store {

// The fixed metadata of every entry.
inline constexpr std::uint32_t kAssetMode = 0644;
inline constexpr std::chrono::system_clock::time_point kAssetModTime{
    std::chrono::seconds(1630828981)};  // 2021-09-05 08:03:01 UTC

class AssetFileInfo {
 public:
  AssetFileInfo(std::string name, std::int64_t size) : name_(std::move(name)), size_(size) {}

  // The full store name, such as resources/web/index.html.
  const std::string& Name() const { return name_; }
  // The unpacked length recorded when the store was built.
  std::int64_t Size() const { return size_; }
  std::uint32_t Mode() const { return kAssetMode; }
  std::chrono::system_clock::time_point ModTime() const { return kAssetModTime; }
  bool IsDir() const { return false; }

 private:
  std::string name_;
  std::int64_t size_;
};

// What a loader makes: a fresh copy for every call.
struct AssetRecord {
  std::string bytes;
  AssetFileInfo info;
};

using Loader = std::function<Result<AssetRecord>()>;

struct AssetNode {
  Loader load;                                // set for a file, empty for a directory
  std::map<std::string, AssetNode> children;  // empty for a file
};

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

  // In every name a backslash counts as a slash; nothing else is normalised. Messages quote the
  // name as given.
  Result<std::string> Asset(std::string_view name) const;
  Result<AssetFileInfo> AssetInfo(std::string_view name) const;
  // The child names of a directory ("" is the root); fails for a file or an unknown name.
  Result<std::vector<std::string>> AssetDir(std::string_view name) const;
  // Writes one entry below `dir`, creating its parent folders.
  Status RestoreAsset(const std::filesystem::path& dir, std::string_view name) const;
  // Writes one entry or a whole directory of entries below `dir`, stopping at the first failure.
  Status RestoreAssets(const std::filesystem::path& dir, std::string_view name) const;

 private:
  // Runs the entry's loader; `operation` names the caller in messages.
  Result<AssetRecord> Load(std::string_view name, std::string_view operation) const;

  std::map<std::string, Loader, std::less<>> assetTable_;
  AssetNode assetTree_;
};

// Inflates a blob; a failure reads `Read "resources/x.png": ` and the decompressor's message.
Result<std::string> UnpackAsset(std::string_view blob, std::string_view name);

// The path of a store name below `dir`: the elements joined and cleaned lexically; empty when
// every part is empty.
std::filesystem::path AssetPath(const std::filesystem::path& dir, std::string_view name);

}  // namespace tessivane::store
