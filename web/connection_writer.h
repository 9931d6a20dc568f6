#pragma once
// Hand-framed rather than through Beast's serializer, which would need each handler's answer as a
// Beast message: handlers stream through ResponseWriter, and here the head and each body piece
// leave in one gather write without copying the body, byte-exact as the wire tests pin, at nginx's
// pace.
//
// The response side of a connection: the status line and header fields go out together with the
// first body bytes in one gather write; the body is framed by Content-Length, by chunks, or by
// closing the connection. The fields are taken as they are when the status is written.

#include <cstdint>
#include <string>
#include <string_view>

#include "web/http.h"

namespace tessivane::web {

class ConnectionWriter final : public ResponseWriter {
 public:
  explicit ConnectionWriter(int fd) : fd_(fd) {}

  // Prepares for the next response.
  void Start(int httpVersion, bool keepAlive, bool bodyAllowed);
  // Completes the response; false when the connection must be closed now.
  bool Finish();

  HeaderList& Header() override { return headers_; }
  void WriteHeader(int status) override;
  std::size_t Write(std::string_view bytes) override;

 private:
  // kPending: no length was declared and no body written yet.
  enum class Framing { kPending, kLength, kChunked, kUntilClose };

  void CompleteHead();
  bool Send(std::string_view first, std::string_view second = {}, std::string_view third = {},
            std::string_view fourth = {});

  int fd_;
  HeaderList headers_;
  std::string head_;  // the formatted status line and fields, until they are sent
  int httpVersion_ = 11;
  bool keepAlive_ = true;
  bool bodyAllowed_ = true;
  bool statusHasBody_ = true;
  bool statusWritten_ = false;
  bool headSent_ = false;
  bool broken_ = false;
  Framing framing_ = Framing::kPending;
  std::int64_t declaredLength_ = 0;
  std::int64_t written_ = 0;
};

// Sends a complete answer of the HTTP library's own (for requests that never reach the handler)
// and marks the connection for closing.
void SendPlainAnswer(int fd, int status, std::string_view text);

}  // namespace tessivane::web
