#pragma once
// The folder of capture files, $XDG_DATA_HOME/tessivane/captures (0700): one file per capture,
// named by its id. Listing reads each file's `capture` row and its last seq (no scan of the
// messages) and the files' sizes; files that cannot be read are skipped with a warning.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captures/capture_file.h"
#include "common/log.h"
#include "common/result.h"

namespace tessivane::captures {

// $XDG_DATA_HOME/tessivane/captures, or ~/.local/share/tessivane/captures.
std::filesystem::path DefaultCaptureFolder();

struct CaptureEntry {
  std::string id;
  CaptureHeader header;
  std::int64_t count = 0;  // messages
  std::int64_t size = 0;   // bytes on disk, the write-ahead log included
};

class CaptureFolder {
 public:
  static constexpr const char* kSuffix = ".sqlite";
  // Files being imported carry this suffix until complete.
  static constexpr const char* kPartSuffix = ".sqlite.part";

  explicit CaptureFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& path() const { return folder_; }
  // Creates the folder (0700) when missing.
  Status Ensure() const;
  // The file of a capture id; refuses ids that are not plain names.
  Result<std::filesystem::path> FileOf(std::string_view id) const;
  // A fresh id for a capture started at `startedAt` (its UTC time, then a random part).
  std::string NewId(std::int64_t startedAt) const;

  // Newest start first.
  std::vector<CaptureEntry> List(log::Logger& log) const;
  Result<CaptureEntry> Read(std::string_view id) const;
  Status Rename(std::string_view id, const std::string& name) const;
  // Moves the file to the desktop's trash.
  Status Trash(std::string_view id) const;
  // Deletes the file outright.
  Status Remove(std::string_view id) const;

  // Closes the captures the program left open when it died; returns their ids.
  std::vector<std::string> CloseLeftOpen(log::Logger& log) const;
  // Deletes the oldest closed captures, never one of `keep`, until all fit in `budget` bytes;
  // returns the ids deleted.
  std::vector<std::string> Evict(std::int64_t budget, std::span<const std::string> keep,
                                 log::Logger& log) const;
  // Deletes imports a crash left half done.
  void RemoveLeftoverParts() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tessivane::captures
