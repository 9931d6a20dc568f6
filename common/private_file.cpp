/*
 * Reads, replaces and locks small files, judging an opened file by its descriptor. A caller can
 * send what Read finds unusable to MoveAside and then write a new file with Replace, which makes
 * the folder and asks Refusal itself. None of these functions takes the Lock, so a caller that
 * reads, changes and replaces has to hold it across all three steps. The lock needs a file of its
 * own: Replace puts a new file under the name, and a lock on the old one would no longer guard it.
 */
#include "common/private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

namespace tessivane::private_file {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::chrono::milliseconds kLockRetry{5};

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Why an open file must not be used, for a link, another user's file or anything not regular.
Contents::State Check(const struct stat& info, std::string& reason) {
  // Ownership is tested first, so another user's FIFO is refused and left alone rather than
  // reported as unusable, which would allow moving it aside.
  if (info.st_uid != ::geteuid()) {
    reason = "it belongs to another user";
    return Contents::State::kRefused;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
    return Contents::State::kUnusable;
  }
  return Contents::State::kRead;
}

std::string TooLarge(std::size_t maxBytes) {
  return "it is larger than " + std::to_string(maxBytes) + " bytes";
}

// A write may take only part of the text, so the loop goes on with the rest; `path` serves the
// error message alone.
Status WriteAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Error::FromErrno("write " + path.string());
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return Status::Ok();
}

// "20261214T113500Z": the moment a broken file was moved aside, in UTC.
std::string FileTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<Contents> Read(const fs::path& file, std::size_t maxBytes) {
  // Without O_NONBLOCK a FIFO would block the open until a writer came; without O_NOFOLLOW a link
  // would lead anywhere.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  Contents contents;
  if (fd.get() < 0) {
    // The state starts as kMissing, so the untouched contents already say so.
    if (errno == ENOENT) return contents;
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a link; links among the
    // folders before it are still followed.
    if (errno == ELOOP) {
      contents.state = Contents::State::kRefused;
      contents.reason = "it is a symbolic link";
      return contents;
    }
    if (errno == ENXIO) {  // a socket, or a device without its driver
      contents.state = Contents::State::kUnusable;
      contents.reason = "it is not a regular file";
      return contents;
    }
    return Error::FromErrno("open " + file.string());
  }
  struct stat info {};
  // Inspects the open descriptor, so the file checked is the file read even if the name is given
  // to another one meanwhile.
  if (::fstat(fd.get(), &info) != 0) return Error::FromErrno("inspect " + file.string());
  contents.state = Check(info, contents.reason);
  if (contents.state != Contents::State::kRead) return contents;

  // Reads one byte past the bound, since the file may have grown since fstat.
  char buffer[16384];
  // A file of exactly maxBytes passes, since the loop then reads once more and meets the end. The
  // text can exceed the bound by at most one buffer before the loop stops.
  while (contents.text.size() <= maxBytes) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::FromErrno("read " + file.string());
    if (got == 0) break;
    contents.text.append(buffer, static_cast<std::size_t>(got));
  }
  if (contents.text.size() > maxBytes) {
    // Replaces the whole struct, which also drops the text read so far.
    contents = {Contents::State::kUnusable, {}, TooLarge(maxBytes)};
  }
  return contents;
}

std::string Refusal(const fs::path& file) {
  struct stat info {};
  // lstat looks at a link itself, not at its target. A failure, a missing file included, gives no
  // reason, which lets Replace create a new file.
  if (::lstat(file.c_str(), &info) != 0) return {};
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  return {};
}

Status MakeFolder(const fs::path& folder) {
  std::error_code error;
  // An existing folder, or a link to one, is accepted with the mode it has.
  if (fs::is_directory(folder, error)) return Status::Ok();
  if (fs::create_directories(folder.parent_path(), error); error) {
    return Error("create the folder " + folder.parent_path().string() + ": " + error.message(),
                 error);
  }
  // EEXIST is no failure: another process may have made the folder since the test above.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return Error::FromErrno("create the folder " + folder.string());
  }
  return Status::Ok();
}

Status Replace(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  if (Status made = MakeFolder(folder); !made) return made;
  // Asked before anything is written, because rename would put a regular file in place of a link
  // without complaint.
  if (const std::string refusal = Refusal(file); !refusal.empty()) {
    return Error("not replacing " + file.string() + ": " + refusal + "; it was left as it is");
  }
  // Kept in the target's folder because rename is atomic only within one file system. mkostemp
  // fills in the X's in place, so `temporary` holds the real name from then on.
  std::string temporary = file.string() + ".XXXXXX";
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return Error::FromErrno("create a file in " + folder.string());
  // From here `written` keeps the first error, and each later step except the close is skipped
  // once it is set.
  Status written = WriteAll(fd.get(), text, temporary);
  if (written && ::fchmod(fd.get(), kFileMode) != 0)
    written = Error::FromErrno("chmod " + temporary);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an empty or partial file.
  if (written && ::fsync(fd.get()) != 0) written = Error::FromErrno("fsync " + temporary);
  // Closes in every case, released first so that the destructor does not close the descriptor a
  // second time.
  if (::close(fd.release()) != 0 && written) written = Error::FromErrno("close " + temporary);
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
    written = Error::FromErrno("rename " + temporary);
  }
  // The target is still the old file on this path, so only the temporary one has to go.
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself is durable only once the folder is.
  if (Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    ::fsync(dir.get());
  }
  // A failed open or fsync of the folder is not reported, since the new file is already in place.
  return Status::Ok();
}

fs::path AsideName(const fs::path& file) {
  const std::string stem = file.string() + ".bad-" + FileTimeText();
  fs::path aside = stem;
  std::error_code ignored;
  // symlink_status does not follow links, so even a dangling link counts as taken. The time has a
  // resolution of one second; a second file moved aside within it gets "-1", the next "-2".
  for (int n = 1; fs::exists(fs::symlink_status(aside, ignored)); ++n) {
    aside = stem + "-" + std::to_string(n);
  }
  return aside;
}

Result<fs::path> MoveAside(const fs::path& file) {
  const fs::path aside = AsideName(file);
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return Error::FromErrno("move " + file.string() + " aside to " + aside.string());
  }
  return aside;
}

Result<Lock> Lock::Acquire(const fs::path& file, std::chrono::milliseconds patience,
                           const std::atomic<bool>* stop) {
  Descriptor fd(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return Error::FromErrno("open the lock file " + file.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::FromErrno("inspect " + file.string());
  std::string reason;
  if (Check(info, reason) != Contents::State::kRead) {
    return Error("not using the lock file " + file.string() + ": " + reason);
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Polls without blocking, since a blocking flock could watch neither the deadline nor `stop`.
  // The lock is tried before the deadline is looked at, so a patience of zero still makes one
  // attempt.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error::FromErrno("lock " + file.string());
    if (stop != nullptr && stop->load())
      return Error("stopped waiting for the lock " + file.string());
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error("another process holds the lock " + file.string());
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  // The descriptor passes to the Lock; on every earlier return Descriptor closes it.
  return Lock(fd.release());
}

// The lock file itself stays on disk for the next holder, and a moved-from Lock has -1 and
// releases nothing.
Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tessivane::private_file
