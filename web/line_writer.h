#pragma once
// Writes whole lines to a file descriptor, each in a single write under the writer's own lock, so
// that lines of concurrent requests never interleave.

#include <mutex>
#include <string_view>

namespace tessivane::web {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes the text as it is (it should end in a line feed); failures are ignored, since a log
  // that cannot be written must not break the answer.
  void Write(std::string_view line);

 private:
  int fd_;
  std::mutex lock_;
};

// Standard output and standard error as line writers, one of each for the whole process.
LineWriter& StandardOutput();
LineWriter& StandardError();

// The server's own messages ("http: ..."), with the local date-and-time prefix, on standard error.
void LogServerError(std::string_view message);

}  // namespace tessivane::web
