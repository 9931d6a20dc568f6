/*
 * Builds the built-in store on the first call and reads from it.
 */
#include "store/store.h"

#include "store/built_in.h"

namespace tessivane::store {

Result<std::string> Asset(std::string_view name) {
  static const AssetStore store(BuiltInPackedAssets());
  return store.Asset(name);
}

}  // namespace tessivane::store
