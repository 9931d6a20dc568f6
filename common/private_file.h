#pragma once
// The user's own small files (the device list, the window's state): read without ever blocking or
// following a link, replaced atomically, and changed under an advisory lock that other processes
// of the same user honour. A file that is a symbolic link or belongs to another user is refused and
// left as it is; one that is not a regular file (a FIFO, a socket, a folder) or is larger than the
// caller's bound is unusable, which callers treat like a broken file.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tessivane::private_file {

struct Contents {
  enum class State {
    kRead,      // `text` holds the file
    kMissing,   // there is no such file
    kRefused,   // a link or another user's file: leave it alone
    kUnusable,  // not a regular file, or too large: may be moved aside
  };
  State state = State::kMissing;
  std::string text;
  std::string reason;  // for kRefused and kUnusable, e.g. "it is a symbolic link"
};

// Reads `file` if it is a regular file of this user no larger than `maxBytes`. Errors are the
// system's (permission, I/O); every other outcome is a state of the contents.
Result<Contents> Read(const std::filesystem::path& file, std::size_t maxBytes);

// Why `file` must not be replaced (a symbolic link, another user's file), or nothing.
std::string Refusal(const std::filesystem::path& file);

// Makes `folder` with mode 0700 when it is missing (its missing ancestors with the usual modes).
Status MakeFolder(const std::filesystem::path& folder);

// Replaces `file` with `text`, mode 0600, so that a reader or a crash sees the old file or the new
// one whole: a temporary file in the same folder, fsync, rename, fsync of the folder. Refuses a
// file that Refusal() names a reason for. Makes the folder as MakeFolder does.
Status Replace(const std::filesystem::path& file, std::string_view text);

// A free name beside `file` for what could not be used of it: `<file>.bad-<UTC time>`, with "-N"
// when that name is taken.
std::filesystem::path AsideName(const std::filesystem::path& file);

// Moves the unusable `file` to AsideName(file) and returns the new path.
Result<std::filesystem::path> MoveAside(const std::filesystem::path& file);

// An exclusive advisory lock (flock) on a lock file, held until the object goes.
class Lock {
 public:
  // Waits for the lock on `file` (created with mode 0600 when missing) until `patience` has passed
  // or `stop` turns true; checks every few milliseconds.
  static Result<Lock> Acquire(const std::filesystem::path& file, std::chrono::milliseconds patience,
                              const std::atomic<bool>* stop = nullptr);
  Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Lock& operator=(Lock&&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tessivane::private_file
