#include "common/line_sink.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tessivane::log {
namespace {

// Holds SIGPIPE back from this thread while a write runs, and Discard takes the one a write to a
// pipe without a reader raised before the mask is restored: the broken pipe shows as EPIPE. The
// kernel queues that signal for the whole process, so another thread may still take it first; the
// sink stops writing after the first EPIPE, so at most one such signal comes from each descriptor.
// Without this, a process that watches SIGPIPE and logs it would raise a new one with every line
// about the last.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

  // After EPIPE. A thread that blocked SIGPIPE itself keeps what is pending: that is its business.
  void Discard() {
    if (sigismember(&previous_, SIGPIPE) == 1) return;
    const timespec now{};
    sigtimedwait(&pipe_, nullptr, &now);
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

}  // namespace

LineSink::LineSink(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

// The loop only matters for the rare short write to a pipe; the lock keeps the line whole.
bool LineSink::Write(std::string_view text) {
  std::lock_guard hold(lock_);
  if (readerGone_) return false;
  PipeSignalHold noSignal;
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) {
      noSignal.Discard();
      readerGone_ = true;
      return false;
    }
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

LineSink& StandardOutput() {
  static LineSink* const sink = new LineSink(STDOUT_FILENO);
  return *sink;
}

LineSink& StandardError() {
  static LineSink* const sink = new LineSink(STDERR_FILENO);
  return *sink;
}

}  // namespace tessivane::log
