#pragma once
// The file-system steps of a restore. Errors read "<operation> <path>: <reason>" and carry the
// operating system's code.

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tessivane::store {

// Creates `dir` and its missing ancestors with `mode` (before the file-creation mask); an existing
// directory is no failure.
Status MakeDirectories(const std::filesystem::path& dir, mode_t mode);

// Creates the file with `mode` (before the mask) or truncates an existing one, whose permissions
// stay as they are, and writes `content`.
Status WriteWholeFile(const std::filesystem::path& file, std::string_view content, mode_t mode);

// Sets both the access and the modification time.
Status SetFileTimes(const std::filesystem::path& file, std::chrono::system_clock::time_point time);

}  // namespace tessivane::store
