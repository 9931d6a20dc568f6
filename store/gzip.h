#pragma once
// Gzip streams as the store keeps them: one member behind a bare 10-byte header.

#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::store {

// A single-member gzip stream: header 1F 8B 08 00 00 00 00 00 00 FF (no flags, no time, OS
// unknown), raw deflate data at best compression, then CRC-32 and length, both little-endian.
// The same input always gives the same bytes.
std::string GzipPack(std::string_view data);

// Inflates a whole gzip stream, members that follow the first one included, checking each
// member's CRC-32 and length. The error carries the decompressor's own message.
Result<std::string> GzipUnpack(std::string_view stream);

}  // namespace tessivane::store
