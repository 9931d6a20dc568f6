#pragma once
// Whole lines to one file descriptor. Each line goes out in one write under the descriptor's one
// lock, so lines of different threads never interleave, however long they are. A write never
// raises SIGPIPE: once the reader has gone (EPIPE) the sink stops writing for good, so a broken
// standard error or output costs the program nothing.

#include <mutex>
#include <string_view>

namespace tessivane::log {

class LineSink {
 public:
  // Whether the descriptor is a terminal is tested here, once.
  explicit LineSink(int fd);
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Writes the text as it is (it should end in a line feed); false when it was not written whole.
  // A log that cannot be written must not break the program, so there is no error to handle.
  bool Write(std::string_view text);

  bool IsTerminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_;
  std::mutex lock_;
  bool readerGone_ = false;
};

// Standard output and standard error, one sink each for the whole process; never destroyed, so
// that threads still writing during exit find them intact.
LineSink& StandardOutput();
LineSink& StandardError();

}  // namespace tessivane::log
