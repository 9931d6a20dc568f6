#pragma once
// A file written in pieces under a hidden temporary name beside the one it is meant to have, and
// moved onto that name in one step once complete: the chosen name never holds half a file, and a
// file left unfinished (abandoned, failed, or the program quitting) is removed, never left behind.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::shell {

// The pattern of the temporary name beside `chosen`: ".<name>.XXXXXX.part" in the same folder.
std::string PartNamePattern(const std::string& chosen);

class PartFile {
 public:
  // Creates the temporary file beside `chosen` (in its folder, so the final rename stays on one
  // file system), with the usual mode for a new file.
  static Result<PartFile> Create(std::string chosen);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();  // removes the temporary file unless committed

  // Writes `bytes` after what is written. On failure the file is discarded: the reason is
  // "磁盘空间不足" when the disk is full, and later calls fail too.
  Status Append(std::string_view bytes);
  // Closes the file and moves it onto the chosen name, replacing what was there.
  Status Commit();

  const std::string& chosen() const { return chosen_; }
  const std::string& temporary() const { return temporary_; }
  std::uint64_t size() const { return size_; }

 private:
  PartFile(std::string chosen, std::string temporary, int fd);
  void Discard();
  Status MoveIntoPlace();  // closes the file and renames it onto the chosen name

  std::string chosen_;
  std::string temporary_;
  int fd_ = -1;  // -1 once committed or discarded
  std::uint64_t size_ = 0;
};

}  // namespace tessivane::shell
