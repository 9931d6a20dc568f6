#pragma once
// Import of a JSON Lines file as a new capture: one object per line with `time` (ISO-8601 with
// its offset, or ms since the epoch), `destination` and `body` (a string, or any JSON value,
// stored as its JSON text), and optionally `headers` (an object, or [name, value] pairs) and
// `direction`. The capture is built under a temporary name and appears only when complete, so a
// bad line (reported as "第 N 行无法读取：<reason>") leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <string>

#include "captures/capture_folder.h"
#include "common/result.h"

namespace tessivane::captures {

// The new capture's id.
Result<std::string> ImportJsonLines(const CaptureFolder& folder,
                                    const std::filesystem::path& source);

// Milliseconds since the epoch of "2026-12-14T10:00:00.123+08:00" (fraction optional, "Z" or an
// offset; local time without one).
Result<std::int64_t> ParseTimestamp(const std::string& text);

}  // namespace tessivane::captures
