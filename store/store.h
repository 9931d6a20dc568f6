#pragma once
// The resource store built into the program: every file under resources/, gzip-packed, addressed
// by slash-separated names such as resources/web/index.html. Names follow AssetStore's rules.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/asset_store.h"

namespace tessivane::store {

// The unpacked bytes of an entry. Failures read "Asset resources/x.png not found" or
// "Asset resources/x.png can't read by error: " and the cause.
Result<std::string> Asset(std::string_view name);

// The rest serve tools and tests that take files out of a built program; nothing in the program
// itself calls them.

// The entry's metadata, after unpacking it like Asset: "AssetInfo resources/x.png not found" and
// so on.
Result<AssetFileInfo> AssetInfo(std::string_view name);
// The child names of a directory ("" is the root); "Asset resources/icon.png not found" for a
// file too.
Result<std::vector<std::string>> AssetDir(std::string_view name);
// Writes an entry to AssetPath(dir, name) with mode 0644 and the fixed time, creating folders.
Status RestoreAsset(const std::filesystem::path& dir, std::string_view name);
// Writes an entry or a whole directory of entries below `dir`.
Status RestoreAssets(const std::filesystem::path& dir, std::string_view name);

}  // namespace tessivane::store
