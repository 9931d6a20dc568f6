#pragma once
// The resource store built into the program: every file under resources/, gzip-packed, addressed
// by slash-separated names such as resources/web/index.html. Names follow AssetStore's rules.

#include <string>
#include <string_view>

#include "common/result.h"
#include "store/asset_store.h"

namespace tessivane::store {

// The unpacked bytes of an entry. Failures read "Asset resources/x.png not found" or
// "Asset resources/x.png can't read by error: " and the cause.
Result<std::string> Asset(std::string_view name);

}  // namespace tessivane::store
