#pragma once
// An application log for a test: lines go to a file in a temporary folder of its own, with a fixed
// time stamp, and Text reads back everything written so far.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/line_sink.h"
#include "common/log.h"
#include "test_support/temp_dir.h"

namespace tessivane::test_support {

class CapturedLog {
 public:
  CapturedLog()
      : file_(folder_.path() / "log"),
        fd_(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        sink_(fd_),
        logger_(sink_, [] { return log::Timestamp{}; }) {}
  ~CapturedLog() { ::close(fd_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  log::Logger& logger() { return logger_; }

  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TempDir folder_;
  std::filesystem::path file_;
  int fd_;
  log::LineSink sink_;
  log::Logger logger_;
};

}  // namespace tessivane::test_support
