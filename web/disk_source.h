#pragma once
// A directory on disk as a file source; every Open goes to the disk anew, so edits show at once.

#include <filesystem>

#include "common/file_source.h"

namespace tessivane::web {

class DiskSource final : public FileSource {
 public:
  explicit DiskSource(std::filesystem::path root) : root_(std::move(root)) {}

  // `path` is relative and slash-separated, "." for the root; ".." elements and NUL bytes are
  // refused, so nothing outside the root is reached by name.
  Result<std::unique_ptr<OpenFile>> Open(std::string_view path) const override;

 private:
  std::filesystem::path root_;
};

}  // namespace tessivane::web
