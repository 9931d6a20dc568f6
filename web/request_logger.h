#pragma once
// The request log: one line per request, with method, address, peer, status, body bytes and the
// time taken, through a queue so that serving never waits on whoever reads the log.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/line_queue.h"
#include "web/http.h"

namespace tessivane::web {

struct RequestLogEntry {
  std::string_view prefix;  // the date-and-time prefix, noted when the request arrived
  const Request* request = nullptr;
  int status = 0;  // 0 when no status was written
  std::int64_t bytes = 0;
  std::chrono::nanoseconds elapsed{0};
};

// Appends the line, line feed included, coloured or plain.
void AppendRequestLine(std::string& out, const RequestLogEntry& entry, bool coloured);

// Passes writes through and notes the first status and the body bytes that the connection took.
class StatusRecorder final : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& inner) : inner_(inner) {}

  HeaderList& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override;
  std::size_t Write(std::string_view bytes) override;

  int status() const { return status_; }
  std::int64_t bytes() const { return bytes_; }

 private:
  ResponseWriter& inner_;
  int status_ = 0;
  std::int64_t bytes_ = 0;
};

// The middleware: the line is queued when the rest of the pipeline ends, also by a failure.
Middleware RequestLogger(log::LineQueue& out, bool coloured);

// The program's request log on standard output. Lines beyond the queue's capacity are dropped
// (and counted) while nobody reads it.
log::LineQueue& StandardRequestLog();

}  // namespace tessivane::web
