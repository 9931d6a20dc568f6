/*
 * Opens files and directories below a root directory for reading. Open first refuses names by
 * their text alone, then lets ResolveInside follow the links and compare the result with the root,
 * and opens the resolved path. The DiskFile it returns owns the descriptor and serves reads,
 * seeks, details and listings from it. Failures become Errors naming the operation and the path,
 * built from errno, so that value has to be taken before another system call can change it.
 */
#include "web/disk_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tessivane::web {
namespace {

int LastErrno() {
  // A path element that is a file means the path does not exist.
  return errno == ENOTDIR ? ENOENT : errno;
}

// The default argument reads errno at the time of the call; a caller that has to clean up first
// saves the number and passes it in.
Error PathError(std::string_view operation, const std::string& path, int number = LastErrno()) {
  return Error::FromErrno(std::string(operation) + " " + path, number);
}

// Compares whole elements: "a/../b" and ".." match, "a..b" does not.
bool HasParentElement(std::string_view path) {
  std::size_t start = 0;
  // Moving past the last element sets start to size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Closes its descriptor on destruction, so copying is disabled: two copies would close the same
// number twice. The path is kept for the name and for error messages.
class DiskFile final : public OpenFile {
 public:
  DiskFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DiskFile() override { ::close(fd_); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  Result<FileInfo> Stat() const override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return PathError("stat", path_);
    FileInfo info;
    info.name = std::filesystem::path(path_).filename().string();
    info.size = status.st_size;
    // Keeps the permission and special bits and drops the file type: 0100644 becomes 0644. The
    // type is reported through isDir.
    info.mode = status.st_mode & 07777;
    info.isDir = S_ISDIR(status.st_mode);
    info.modTime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return info;
  }

  // May deliver fewer bytes than the buffer holds, and 0 at the end of the file. Reading goes on
  // from the descriptor's position, which Seek sets.
  Result<std::size_t> Read(std::span<char> buffer) override {
    while (true) {
      const ssize_t read = ::read(fd_, buffer.data(), buffer.size());
      if (read >= 0) return static_cast<std::size_t>(read);
      // A signal that interrupts the call before data arrives is no failure, so the read is tried
      // again.
      if (errno != EINTR) return PathError("read", path_);
    }
  }

  Status Seek(std::int64_t offset) override {
    if (::lseek(fd_, offset, SEEK_SET) < 0) return PathError("seek", path_);
    return Status::Ok();
  }

  Result<std::vector<DirEntry>> ReadDir() override {
    // Opening "." anew gives the listing its own position and a descriptor that closedir may
    // close; fd_ stays open, and each call lists from the beginning.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return PathError("readdirent", path_);
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
      // After a failed fdopendir the descriptor is still ours to close, and close may overwrite
      // errno. After success it belongs to the directory stream.
      const int failure = LastErrno();
      ::close(copy);
      return PathError("readdirent", path_, failure);
    }
    std::vector<DirEntry> entries;
    // readdir returns null both at the end and on an error and sets errno just for the error, so
    // it is cleared beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), IsDirectory(copy, *entry)});
    }
    // Taken before closedir, which may change errno.
    const int failure = errno != 0 ? LastErrno() : 0;
    ::closedir(directory);
    if (failure != 0) return PathError("readdirent", path_, failure);
    // The system returns entries in no particular order; sorting by bytes makes the listing
    // repeatable, with "B" before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

 private:
  // A link is listed as what it is, not what it points to.
  static bool IsDirectory(int directory, const dirent& entry) {
    // Some file systems leave the type unknown, and then the entry itself is examined; if that
    // fails it is listed as not a directory.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
  }

  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<OpenFile>> DiskSource::Open(std::string_view path) const {
  const std::string shown(path);
  // No file name holds a NUL, so a name with one names nothing.
  if (path.empty() || path.front() == '/' || HasParentElement(path) ||
      path.find('\0') != std::string_view::npos) {
    // Refused before the disk is touched, and reported like a missing file. A leading slash has to
    // be caught here because joining an absolute path to root_ would discard the root.
    return PathError("open", shown, ENOENT);
  }
  const std::string full = (root_ / path).string();
  auto resolved = ResolveInside(full);
  if (!resolved) return resolved.error();
  // Non-blocking, so that a named pipe in the directory cannot stall the request.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PathError("open", full);
  // The file keeps the requested path rather than the resolved one, so its name and its errors do
  // not show where a link leads.
  return std::unique_ptr<OpenFile>(std::make_unique<DiskFile>(fd, full));
}

// The path with every link followed, when it stays inside the root; a link that leads out counts
// as missing, as if the tree ended there.
Result<std::string> DiskSource::ResolveInside(const std::string& full) const {
  // The root is resolved too, since it may itself be reached through links and the comparison
  // needs both paths in their final form. realpath allocates the result, which is freed once
  // copied.
  char* root = ::realpath(root_.c_str(), nullptr);
  if (root == nullptr) return PathError("open", full);
  const std::string rootPath(root);
  std::free(root);
  char* target = ::realpath(full.c_str(), nullptr);
  if (target == nullptr) return PathError("open", full);
  std::string resolved(target);
  std::free(target);
  // The character after the root must be a slash: with root "/srv/www", "/srv/www/a" is inside but
  // "/srv/www2/a" is not. The root "/" already ends in its slash, so any absolute path fits.
  const bool inside =
      resolved == rootPath ||
      (resolved.starts_with(rootPath) && (rootPath == "/" || resolved[rootPath.size()] == '/'));
  if (!inside) return PathError("open", full, ENOENT);
  return resolved;
}

}  // namespace tessivane::web
