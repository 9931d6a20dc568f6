#pragma once
// The data that the build lays into the program (generated from resources/ by the packer).

#include <span>

#include "store/asset_store.h"
#include "store/page_tree.h"

namespace tessivane::store {

// Every file under resources/, gzip-packed, sorted by name.
std::span<const PackedAsset> BuiltInPackedAssets();

// The files under resources/web, unpacked, sorted by path.
std::span<const PageFile> BuiltInPageFiles();

}  // namespace tessivane::store
