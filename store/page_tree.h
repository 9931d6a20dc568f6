#pragma once
// The plain page-file tree: the page files built into the program unpacked, as a read-only file
// source that the page server sends from without copying.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/file_source.h"

namespace tessivane::store {

// One file of the tree: its relative slash-separated path and its content, which must outlive
// the tree.
struct PageFile {
  std::string_view path;
  std::string_view content;
};

class PageTree : public FileSource {
 public:
  // Directories are those the file paths pass through. Files report mode 0444, directories 0555;
  // nothing reports a modification time.
  explicit PageTree(std::span<const PageFile> files);

  // "." is the root. Any other path must name a file or directory exactly: a leading or trailing
  // slash, an empty element, "." or ".." make it not exist.
  Result<std::unique_ptr<OpenFile>> Open(std::string_view path) const override;

  struct Node {
    std::string_view content;              // files only
    std::map<std::string, Node> children;  // directories only, sorted by name
    bool isDir = false;
  };

 private:
  Node root_;
};

// The page files of resources/web as the build packed them, below the root "." (for example
// resources/web/index.html).
const FileSource& Assets();

}  // namespace tessivane::store
