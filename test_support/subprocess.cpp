/*
 * Starts a child with its two output streams on pipes, collects both until they end or the
 * deadline passes, then kills the child's process group and reaps the child. Polling both pipes
 * together keeps a child that fills one from blocking while the parent waits on the other.
 */
#include "test_support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tessivane::test_support {
namespace {

void Drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

Finished RunProgram(const std::string& path, const std::vector<std::string>& argv,
                    std::chrono::milliseconds limit) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2 makes do
  // not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // Both processes call setpgid, so the group exists before the kill below, whichever runs first.
  // Status 127 reports a failed execv.
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(path.c_str(), args.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close(out[1]);
  ::close(err[1]);

  Finished result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool outOpen = true, errOpen = true;
  // End of file arrives only once no process holds a write end, which is why the parent closed its
  // own.
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // poll ignores a negative descriptor and leaves its revents at zero.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (fds[0].revents) Drain(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) Drain(err[0], result.standardError, errOpen);
  }
  // Whatever the outcome, nothing of the child's group outlives the call.
  ::kill(-child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out[0]);
  ::close(err[0]);
  if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace tessivane::test_support
