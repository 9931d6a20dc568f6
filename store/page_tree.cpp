/*
 * Builds a tree of nodes from the flat list of page files and then serves it read-only. `Open`
 * walks the tree element by element and hands out an `OpenNode` with its own read offset, so
 * several handles on one file do not disturb each other. Handles refer to the tree's nodes, and
 * nodes view the file content without copying it. The tree must therefore outlive its handles, and
 * the content must outlive both.
 */
#include "store/page_tree.h"

#include <algorithm>
#include <cstring>

#include "store/built_in.h"

namespace tessivane::store {
namespace {

constexpr std::uint32_t kFileMode = 0444;
constexpr std::uint32_t kDirectoryMode = 0555;

Error PathError(std::string_view operation, std::string_view path, std::errc code,
                std::string_view reason) {
  return Error(std::string(operation) + " " + std::string(path) + ": " + std::string(reason),
               std::make_error_code(code));
}

class OpenNode : public OpenFile {
 public:
  OpenNode(const PageTree::Node& node, std::string path) : node_(node), path_(std::move(path)) {}

  Result<FileInfo> Stat() const override {
    FileInfo info;
    const std::size_t slash = path_.rfind('/');
    // Only the last path element is reported: `resources/web/index.html` gives `index.html`, and
    // the root gives `.`.
    info.name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    info.isDir = node_.isDir;
    info.mode = node_.isDir ? kDirectoryMode : kFileMode;
    info.size = node_.isDir ? 0 : static_cast<std::int64_t>(node_.content.size());
    return info;
  }

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (node_.isDir) {
      return PathError("read", path_, std::errc::is_a_directory, "is a directory");
    }
    // `offset_` never exceeds the content size, a rule `Seek` keeps too, so the subtraction cannot
    // wrap. At the end of the file `count` is 0.
    const std::size_t count = std::min(buffer.size(), node_.content.size() - offset_);
    std::memcpy(buffer.data(), node_.content.data() + offset_, count);
    offset_ += count;
    return count;
  }

  Status Seek(std::int64_t offset) override {
    if (node_.isDir) return PathError("seek", path_, std::errc::is_a_directory, "is a directory");
    // An offset equal to the size is accepted; the next read then returns 0 bytes.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > node_.content.size()) {
      return PathError("seek", path_, std::errc::invalid_argument, "invalid argument");
    }
    offset_ = static_cast<std::size_t>(offset);
    return Status::Ok();
  }

  Result<std::vector<DirEntry>> ReadDir() override {
    if (!node_.isDir) {
      return PathError("readdir", path_, std::errc::not_a_directory, "not a directory");
    }
    std::vector<DirEntry> entries;
    for (const auto& [name, child] : node_.children) entries.push_back({name, child.isDir});
    return entries;
  }

  std::optional<std::string_view> ResidentContent() const override {
    if (node_.isDir) return std::nullopt;
    return node_.content;
  }

 private:
  const PageTree::Node& node_;
  std::string path_;
  std::size_t offset_ = 0;
};

}  // namespace

PageTree::PageTree(std::span<const PageFile> files) {
  root_.isDir = true;
  for (const PageFile& file : files) {
    Node* node = &root_;
    std::string_view rest = file.path;
    while (true) {
      const std::size_t slash = rest.find('/');
      // Creates the node on first sight and finds it again for later paths: `a/x.js` and `a/y.js`
      // share the node `a`. A node that the walk passes through becomes a directory; the last one
      // gets the content.
      node = &node->children[std::string(rest.substr(0, slash))];
      if (slash == std::string_view::npos) break;
      node->isDir = true;
      rest.remove_prefix(slash + 1);
    }
    node->content = file.content;
  }
}

Result<std::unique_ptr<OpenFile>> PageTree::Open(std::string_view path) const {
  const auto notFound = [&] {
    return PathError("open", path, std::errc::no_such_file_or_directory, "file does not exist");
  };
  const Node* node = &root_;
  if (path != ".") {
    std::string_view rest = path;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view element = rest.substr(0, slash);
      // Tested before the lookup, so `a//b` and `a/../b` fail whatever the tree holds. So does
      // `a/`, which leaves an empty last element.
      if (element.empty() || element == "." || element == "..") return notFound();
      const auto child = node->children.find(std::string(element));
      // A file has no children, so a path that continues below one ends here too.
      if (child == node->children.end()) return notFound();
      node = &child->second;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return std::unique_ptr<OpenFile>(std::make_unique<OpenNode>(*node, std::string(path)));
}

const FileSource& Assets() {
  static const PageTree tree(BuiltInPageFiles());
  return tree;
}

}  // namespace tessivane::store
