/*
 * Writes one log line for each request that passes through the middleware. A StatusRecorder stands
 * in for the writer and notes status and bytes, while a PendingLine notes the arrival time. When
 * the handler returns or throws, PendingLine's destructor formats the line from both and pushes it
 * onto the queue.
 */
#include "web/request_logger.h"

#include <array>
#include <charconv>
#include <utility>

#include "common/colour.h"
#include "common/duration.h"
#include "common/log.h"

namespace tessivane::web {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string_view StatusColour(int status) {
  // Includes 0, the value when nothing was written.
  if (status < 200) return colour::kBrightBlue;
  if (status < 300) return colour::kBrightGreen;
  if (status < 400) return colour::kBrightCyan;
  if (status < 500) return colour::kBrightYellow;
  return colour::kBrightRed;
}

std::string_view ElapsedColour(std::chrono::nanoseconds elapsed) {
  // The bounds are exclusive: exactly 500 ms is yellow and exactly 5 s is red.
  if (elapsed < milliseconds(500)) return colour::kGreen;
  if (elapsed < seconds(5)) return colour::kYellow;
  return colour::kRed;
}

// Three digits with leading zeros; wider statuses as they are.
std::string_view StatusDigits(int status, std::array<char, 16>& buffer) {
  // Writing starts at index 3 to leave room for zeros in front: 7 has length 1 and grows to "007",
  // and 0 becomes "000". The result points into buffer, which must outlive it.
  const auto [end, error] = std::to_chars(buffer.data() + 3, buffer.data() + buffer.size(), status);
  (void)error;
  std::size_t length = static_cast<std::size_t>(end - (buffer.data() + 3));
  char* start = buffer.data() + 3;
  while (length < 3) {
    *--start = '0';
    ++length;
  }
  return {start, length};
}

// Holds the request log line open until the handler ends, however it ends.
class PendingLine {
 public:
  PendingLine(log::LineQueue& out, bool coloured, const Request& request,
              const StatusRecorder& recorder)
      : out_(out),
        coloured_(coloured),
        request_(request),
        recorder_(recorder),
        start_(std::chrono::steady_clock::now()) {
    const std::string_view prefix = log::DatePrefixNow();
    // copy stops at the array's 48 characters, so a longer prefix is cut short.
    prefixLength_ = prefix.copy(prefix_.data(), prefix_.size());
  }
  PendingLine(const PendingLine&) = delete;
  PendingLine& operator=(const PendingLine&) = delete;

  // Also runs during unwinding, before an outer Recovery answers, so a handler that throws without
  // writing anything is logged as 000 and not 500.
  ~PendingLine() {
    std::string line;
    // The entry only borrows prefix_ and the request, which is enough because the line is built
    // before this destructor ends.
    const RequestLogEntry entry{std::string_view(prefix_.data(), prefixLength_), &request_,
                                recorder_.status(), recorder_.bytes(),
                                std::chrono::steady_clock::now() - start_};
    AppendRequestLine(line, entry, coloured_);
    out_.Push(std::move(line));
  }

 private:
  log::LineQueue& out_;
  bool coloured_;
  const Request& request_;
  const StatusRecorder& recorder_;
  std::chrono::steady_clock::time_point start_;
  std::array<char, 48> prefix_{};
  std::size_t prefixLength_ = 0;
};

}  // namespace

void AppendRequestLine(std::string& out, const RequestLogEntry& entry, bool coloured) {
  const Request& request = *entry.request;
  out.append(entry.prefix);
  colour::Append(out, coloured, colour::kCyan, "\"");
  if (coloured) out.append(colour::kBrightMagenta);
  out.append(request.method).push_back(' ');
  if (coloured) out.append(colour::kReset).append(colour::kCyan);
  out.append(request.scheme).append("://").append(request.host).append(request.target);
  out.push_back(' ');
  out.append(request.version).append("\" ");
  if (coloured) out.append(colour::kReset);
  out.append("from ").append(request.remoteAddress).append(" - ");

  std::array<char, 16> statusBuffer;
  colour::Append(out, coloured, StatusColour(entry.status),
                 StatusDigits(entry.status, statusBuffer));
  std::array<char, 24> bytesBuffer;
  bytesBuffer[0] = ' ';
  // The range ends one short to keep a place for the B, so 512 becomes " 512B". A 64-bit count
  // needs at most 20 characters and fits.
  char* end = std::to_chars(bytesBuffer.data() + 1, bytesBuffer.data() + bytesBuffer.size() - 1,
                            entry.bytes)
                  .ptr;
  *end++ = 'B';
  colour::Append(out, coloured, colour::kBrightBlue,
                 std::string_view(bytesBuffer.data(), end - bytesBuffer.data()));
  out.append(" in ");
  colour::Append(out, coloured, ElapsedColour(entry.elapsed), FormatDuration(entry.elapsed));
  out.push_back('\n');
}

void StatusRecorder::WriteHeader(int status) {
  // Only the first status is kept, though later calls are still passed on.
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

std::size_t StatusRecorder::Write(std::string_view bytes) {
  // Body bytes without an earlier status count as 200, and a later WriteHeader no longer changes
  // that.
  if (status_ == 0) status_ = 200;
  const std::size_t taken = inner_.Write(bytes);
  // Adds what the inner writer took, not what was offered: 40 of 100 bytes add 40.
  bytes_ += static_cast<std::int64_t>(taken);
  return taken;
}

Middleware RequestLogger(log::LineQueue& out, bool coloured) {
  // The queue is held by reference and must outlive the handler.
  return [&out, coloured](Handler next) -> Handler {
    return [&out, coloured, next = std::move(next)](ResponseWriter& writer, Request& request) {
      // Declared before line, so it is destroyed after it and can still be read by line's
      // destructor.
      StatusRecorder recorder(writer);
      const PendingLine line(out, coloured, request, recorder);
      next(recorder, request);
    };
  };
}

log::LineQueue& StandardRequestLog() {
  // About 150 kB of lines at the most; never destroyed, like the sink it writes to.
  static log::LineQueue* const queue =
      new log::LineQueue(log::StandardOutput(), 1024, "request-log");
  return *queue;
}

}  // namespace tessivane::web
