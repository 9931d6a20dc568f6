#pragma once
// A read-only tree of files that the page server serves from: the packed page-file tree built into
// the program, or a directory on disk. The server knows nothing of where the files come from.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessivane {

struct FileInfo {
  std::string name;  // the last path element
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
  bool isDir = false;
  // Absent where the source has no times (the packed tree); the server then sends no Last-Modified.
  std::optional<std::chrono::system_clock::time_point> modTime;
};

struct DirEntry {
  std::string name;
  bool isDir = false;
};

class OpenFile {
 public:
  virtual ~OpenFile() = default;

  virtual Result<FileInfo> Stat() const = 0;
  // Reads up to buffer.size() bytes at the current offset; 0 means the end. Fails on a directory.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
  // Moves the offset to `offset` bytes from the start.
  virtual Status Seek(std::int64_t offset) = 0;
  // The entries of a directory, sorted by name. Fails on a file.
  virtual Result<std::vector<DirEntry>> ReadDir() = 0;
  // The whole content when it already lies in memory for the life of the program, so that it can be
  // sent without a copy; empty for sources that read as they go.
  virtual std::optional<std::string_view> ResidentContent() const { return std::nullopt; }
};

class FileSource {
 public:
  virtual ~FileSource() = default;

  // Opens a relative slash-separated path; "." is the root. A path that is not in the source fails
  // with std::errc::no_such_file_or_directory, a refused one with std::errc::permission_denied.
  virtual Result<std::unique_ptr<OpenFile>> Open(std::string_view path) const = 0;
};

}  // namespace tessivane
