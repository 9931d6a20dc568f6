#pragma once
// A directory on disk as a file source; every Open goes to the disk anew, so edits show at once.

#include <filesystem>
#include <string>

#include "common/file_source.h"

namespace tessivane::web {

class DiskSource final : public FileSource {
 public:
  explicit DiskSource(std::filesystem::path root) : root_(std::move(root)) {}

  // `path` is relative and slash-separated, "." for the root; names with ".." elements or NUL
  // bytes, and links that lead out of the root, are missing, so nothing outside is reached.
  Result<std::unique_ptr<OpenFile>> Open(std::string_view path) const override;

 private:
  Result<std::string> ResolveInside(const std::string& full) const;

  std::filesystem::path root_;
};

}  // namespace tessivane::web
