#pragma once
// The application log on standard error: levelled, threshold debug, one line per call written in
// one piece. On a terminal the coloured form, otherwise key=value pairs (time=… level=… msg=…).
// Also the date prefix of the page server's own lines and its request log.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/line_sink.h"

namespace tessivane::log {

enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// The moment of a line in the local zone.
struct Timestamp {
  std::chrono::system_clock::time_point time;
  std::chrono::seconds utcOffset{0};
};

// The current time with the local zone's offset at that moment.
Timestamp Now();

// "2021/09/05 16:03:01.123 +0800"
std::string FormatTimestamp(const Timestamp& when);
// time="…" level=debug msg=Starting...
std::string FormatPlainLine(Level level, std::string_view message, const Timestamp& when);
// ESC[37mDEBUESC[0m[2021/09/05 16:03:01.123 +0800] message padded to 44 …
std::string FormatColouredLine(Level level, std::string_view message, const Timestamp& when);
// A value written bare when it is made only of letters, digits and - . _ / @ ^ +, quoted otherwise.
std::string FormatValue(std::string_view value);

class Logger {
 public:
  using Clock = std::function<Timestamp()>;

  // Writes to the sink, in the coloured form when it is a terminal. The clock stamps each line
  // (tests pass a fixed one).
  explicit Logger(LineSink& sink, Clock clock = Now);

  void Write(Level level, std::string_view message);
  void Debug(std::string_view message) { Write(Level::kDebug, message); }
  void Info(std::string_view message) { Write(Level::kInfo, message); }
  void Warning(std::string_view message) { Write(Level::kWarning, message); }
  void Error(std::string_view message) { Write(Level::kError, message); }
  // Writes the line and ends the process with status 1 at once.
  [[noreturn]] void Fatal(std::string_view message);

 private:
  LineSink& sink_;
  Clock clock_;
};

// The program's application log, on standard error.
Logger& App();

// "2021/09/05 16:03:01 " for a broken-down local time: how the page server's lines begin.
std::string FormatDatePrefix(const std::tm& local);
// The prefix for the present moment; computed once a second per thread.
std::string_view DatePrefixNow();
// The prefix, the message and a line feed on standard error: the page server's own messages
// ("http: ...").
void WriteDated(std::string_view message);

}  // namespace tessivane::log
