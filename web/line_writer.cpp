/*
 * Sends log text to a descriptor, retrying until all of it is out or a write fails. The two
 * process-wide writers are created on first use.
 */
#include "web/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "web/clock_text.h"

namespace tessivane::web {

void LineWriter::Write(std::string_view line) {
  // Held across the loop, so a line written in pieces still stays whole among threads.
  std::lock_guard hold(lock_);
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    // A signal interrupted the call before anything was written.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

LineWriter& StandardOutput() {
  static LineWriter writer(STDOUT_FILENO);
  return writer;
}

LineWriter& StandardError() {
  static LineWriter writer(STDERR_FILENO);
  return writer;
}

void LogServerError(std::string_view message) {
  std::string line(LogPrefixNow());
  line.append(message).push_back('\n');
  StandardError().Write(line);
}

}  // namespace tessivane::web
