/*
 * Wraps the POSIX calls that create directories, write a file and set its times, and turns a
 * failure into an error with the operation, the path and the system's reason. `errno` is read or
 * saved before another call can change it. Nothing is rolled back: after a failure, directories
 * already made and a partly written file remain.
 */
#include "store/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessivane::store {
namespace {

Error SystemError(std::string_view operation, const std::filesystem::path& path, int code) {
  return Error(std::string(operation) + " " + path.string() + ": " + std::strerror(code),
               std::error_code(code, std::system_category()));
}

bool IsDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status MakeDirectories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty() || IsDirectory(dir)) return Status::Ok();
  // Recurses up to the nearest existing directory and makes the missing levels on the way back:
  // for `a/b/c` with only `a` present, `b` comes before `c`. `parent != dir` stops at a root,
  // which is its own parent.
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status made = MakeDirectories(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int code = errno;
    // Another restore may have made it meanwhile; a file in its place is still a failure.
    if (code == EEXIST && IsDirectory(dir)) return Status::Ok();
    return SystemError("mkdir", dir, code == EEXIST ? ENOTDIR : code);
  }
  return Status::Ok();
}

Status WriteWholeFile(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("open", file, errno);
  std::size_t done = 0;
  // `write` may accept only part of the data, so `done` advances by what it took; an interrupted
  // call is retried from the same place.
  while (done < content.size()) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int code = errno;
      ::close(fd);
      return SystemError("write", file, code);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) return SystemError("close", file, errno);
  return Status::Ok();
}

Status SetFileTimes(const std::filesystem::path& file, std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  // Rounding down keeps the nanoseconds between 0 and 999,999,999 even before 1970: -0.25 s
  // becomes -1 s plus 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const timespec stamp{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(sinceEpoch - seconds).count())};
  const timespec times[2] = {stamp, stamp};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    return SystemError("chtimes", file, errno);
  }
  return Status::Ok();
}

}  // namespace tessivane::store
