/*
 * Writes a file under a temporary name and renames it onto the chosen one when complete. The
 * descriptor carries the state: it is open from Create on and becomes -1 on commit, discard or
 * move, after which Append and Commit return an error. Create notes the temporary name in
 * unfinished_saves, and both ways of ending, Commit and Discard, take it off again.
 */
#include "shell/part_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "shell/unfinished_saves.h"

namespace tessivane::shell {
namespace {

constexpr const char* kDiskFull = "磁盘空间不足";

// A full disk, a used-up quota and a file size limit all stop a save for want of room.
bool IsOutOfRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

Error FileError(const std::string& what, int error) {
  // For want of room the message is the fixed text instead of `what`; the error code still tells
  // which limit was hit.
  if (IsOutOfRoom(error)) return Error(kDiskFull, std::error_code(error, std::system_category()));
  return Error::FromErrno(what, error);
}

}  // namespace

// For example, /tmp/a.csv gives /tmp/.a.csv.XXXXXX.part.
std::string PartNamePattern(const std::string& chosen) {
  char* folder = g_path_get_dirname(chosen.c_str());
  char* base = g_path_get_basename(chosen.c_str());
  std::string pattern = std::string(folder) + "/." + base + ".XXXXXX.part";
  g_free(folder);
  g_free(base);
  return pattern;
}

Result<PartFile> PartFile::Create(std::string chosen) {
  std::string temporary = PartNamePattern(chosen);
  // The X characters are replaced in place, so `temporary` holds the real name afterwards. The
  // umask narrows mode 0666.
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("cannot write in the folder of " + chosen, errno);
  unfinished_saves::Note(temporary);
  return PartFile(std::move(chosen), std::move(temporary), fd);
}

PartFile::PartFile(std::string chosen, std::string temporary, int fd)
    : chosen_(std::move(chosen)), temporary_(std::move(temporary)), fd_(fd) {}

// The source is left with descriptor -1, so its destructor does not delete the file that now
// belongs here.
PartFile::PartFile(PartFile&& other) noexcept
    : chosen_(std::move(other.chosen_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    // An unfinished file held here is removed before its name and descriptor are overwritten.
    Discard();
    chosen_ = std::move(other.chosen_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

PartFile::~PartFile() { Discard(); }

void PartFile::Discard() {
  if (fd_ < 0) return;
  close(std::exchange(fd_, -1));
  g_unlink(temporary_.c_str());
  unfinished_saves::Forget(temporary_);
}

Status PartFile::Append(std::string_view bytes) {
  if (fd_ < 0) return Error("the file " + chosen_ + " is no longer being written");
  while (!bytes.empty()) {
    // A write may take only part of the bytes: if 4 of 10 are written, the loop goes on with the
    // other 6. An interrupted write is simply tried again.
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // Kept first, because closing and unlinking in Discard may change errno.
      const int error = errno;
      Discard();
      return FileError("cannot write " + chosen_, error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return Status::Ok();
}

Status PartFile::Commit() {
  if (fd_ < 0) return Error("the file " + chosen_ + " is no longer being written");
  Status moved = MoveIntoPlace();
  // Right after success and failure alike: the temporary file has by then been renamed or
  // unlinked.
  unfinished_saves::Forget(temporary_);
  return moved;
}

Status PartFile::MoveIntoPlace() {
  // close() is where some file systems report a full disk for data written earlier.
  if (close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    g_unlink(temporary_.c_str());
    return FileError("cannot write " + chosen_, error);
  }
  if (std::rename(temporary_.c_str(), chosen_.c_str()) != 0) {
    const int error = errno;
    g_unlink(temporary_.c_str());
    return FileError("cannot save " + chosen_, error);
  }
  return Status::Ok();
}

}  // namespace tessivane::shell
