/*
 * Writes one HTTP response at a time to a socket. Start resets the state, the handler fills the
 * header list, WriteHeader formats the fields into head_, and Write sends body bytes through Send,
 * which puts the head in front of the first piece. How the body is framed is settled as late as
 * possible, because the head can announce a length or chunks only before it leaves. Finish ends
 * the body and reports whether the connection can carry another response. Once a send fails,
 * broken_ stops further output until the next Start.
 */
#include "web/connection_writer.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <optional>
#include <span>

#include "web/clock_text.h"

namespace tessivane::web {
namespace {

// Sends the pieces in order, continuing after partial sends by changing the caller's iovecs. With
// pieces of 10 and 20 bytes and 15 sent, the first is dropped and the second moves on by 5,
// leaving 15. A result of 0 counts as failure, so callers pass no empty pieces.
bool SendAll(int fd, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    // MSG_NOSIGNAL turns a client that has left into an error return; without it SIGPIPE could end
    // the process.
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    while (!pieces.empty() && static_cast<std::size_t>(sent) >= pieces.front().iov_len) {
      sent -= static_cast<ssize_t>(pieces.front().iov_len);
      pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + sent;
      pieces.front().iov_len -= static_cast<std::size_t>(sent);
    }
  }
  return true;
}

void AppendStatusLine(std::string& out, int status) {
  std::array<char, 16> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), status).ptr;
  out.append("HTTP/1.1 ").append(digits.data(), end).push_back(' ');
  out.append(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  out.append("\r\n");
}

// Line breaks inside a value would end the field early and let the rest pose as more fields.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  for (const char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.append("\r\n");
}

// Informational, 204 and 304 responses end at the blank line after the fields, so a body would be
// read as the start of the next response.
bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// Accepts a whole, non-negative decimal number and nothing around it: "12" gives 12, while "", "12
// ", "-5" and a value too large for 64 bits give nullopt.
std::optional<std::int64_t> ParseLength(std::string_view text) {
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// Must run before each response on a kept connection, as header fields, byte counts and the broken
// mark would otherwise carry over from the last one.
void ConnectionWriter::Start(int httpVersion, bool keepAlive, bool bodyAllowed) {
  headers_.Clear();
  head_.clear();
  httpVersion_ = httpVersion;
  keepAlive_ = keepAlive;
  bodyAllowed_ = bodyAllowed;
  statusHasBody_ = true;
  statusWritten_ = headSent_ = broken_ = false;
  framing_ = Framing::kPending;
  declaredLength_ = written_ = 0;
}

void ConnectionWriter::WriteHeader(int status) {
  if (statusWritten_) {
    // The status is on its way already; a different one can only be told by ending the connection.
    keepAlive_ = false;
    return;
  }
  statusWritten_ = true;
  statusHasBody_ = StatusHasBody(status);
  // bodyAllowed_ can also be false from Start while the status itself permits a body; the declared
  // length is then kept in the head although no body bytes are sent.
  if (!statusHasBody_) bodyAllowed_ = false;
  if (headers_.Has("Content-Length")) {
    const auto length = ParseLength(headers_.Get("Content-Length"));
    if (length && statusHasBody_) {
      framing_ = Framing::kLength;
      declaredLength_ = *length;
    } else {
      // An unreadable length, or one on a status without a body, is removed before the fields are
      // copied, so it does not reach the client.
      headers_.Del("Content-Length");
    }
  }
  head_.clear();
  AppendStatusLine(head_, status);
  headers_.ForEach([this](const std::string& name, const std::string& value) {
    AppendField(head_, name, value);
  });
}

// Adds the framing and connection fields, now that it is known whether a body follows.
void ConnectionWriter::CompleteHead() {
  // Write picks a framing before it sends, so a pending one here means the response ends without
  // body bytes.
  if (framing_ == Framing::kPending) {
    framing_ = Framing::kLength;
    declaredLength_ = 0;
    if (statusHasBody_) head_.append("Content-Length: 0\r\n");
  } else if (framing_ == Framing::kChunked) {
    head_.append("Transfer-Encoding: chunked\r\n");
  } else if (framing_ == Framing::kUntilClose) {
    // Without a length or chunks the client can tell the end of the body only by the connection
    // closing.
    keepAlive_ = false;
  }
  AppendField(head_, "Date", HttpDateNow());
  if (!keepAlive_) {
    // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so just the departure
    // from each default is spelled out.
    head_.append("Connection: close\r\n");
  } else if (httpVersion_ < 11) {
    head_.append("Connection: keep-alive\r\n");
  }
  head_.append("\r\n");
}

// Returns how many body bytes were sent; 0 when the body is not allowed, the connection is broken
// or there is nothing to send. An empty piece must stop here, since a chunk of size zero would end
// a chunked body.
std::size_t ConnectionWriter::Write(std::string_view bytes) {
  if (!statusWritten_) WriteHeader(200);
  if (!bodyAllowed_ || broken_ || bytes.empty()) return 0;
  if (framing_ == Framing::kPending)
    framing_ = httpVersion_ >= 11 ? Framing::kChunked : Framing::kUntilClose;
  if (framing_ == Framing::kLength) {
    // Bytes past the declared length would be taken for the next response. With 10 declared and 8
    // written, a piece of 5 is cut to 2 and 2 is returned.
    const auto room = static_cast<std::size_t>(declaredLength_ - written_);
    if (bytes.size() > room) bytes = bytes.substr(0, room);
    if (bytes.empty()) return 0;
  }
  bool sent;
  if (framing_ == Framing::kChunked) {
    std::array<char, 24> size;
    // The last two places are held back for the line break. A piece of 26 bytes is sent as "1a", a
    // line break, the bytes and another line break.
    char* end = std::to_chars(size.data(), size.data() + size.size() - 2, bytes.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    sent = Send(std::string_view(size.data(), end - size.data()), bytes, "\r\n");
  } else {
    sent = Send(bytes);
  }
  if (!sent) return 0;
  written_ += static_cast<std::int64_t>(bytes.size());
  return bytes.size();
}

// Sends the pieces, preceded by the head when it has not gone out yet.
bool ConnectionWriter::Send(std::string_view first, std::string_view second, std::string_view third,
                            std::string_view fourth) {
  if (broken_) return false;
  // Room for the head and the four pieces; these are views, so the bytes must stay in place until
  // SendAll returns.
  std::array<iovec, 5> pieces;
  std::size_t count = 0;
  const auto add = [&](std::string_view piece) {
    if (!piece.empty()) pieces[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  };
  if (!headSent_) {
    CompleteHead();
    add(head_);
  }
  add(first);
  add(second);
  add(third);
  add(fourth);
  if (!SendAll(fd_, std::span(pieces.data(), count))) {
    // Part of the data may have gone out, so a retry could repeat bytes; the mark also keeps
    // CompleteHead from running twice on one head.
    broken_ = true;
    keepAlive_ = false;
    return false;
  }
  headSent_ = true;
  return true;
}

bool ConnectionWriter::Finish() {
  if (!statusWritten_) WriteHeader(200);
  if (framing_ == Framing::kChunked && bodyAllowed_) {
    // The zero-size chunk and an empty line mark the end of the body.
    Send("0\r\n\r\n");
  } else if (!headSent_) {
    // No body bytes carried the head out, so it is sent alone.
    Send({});
  }
  // A body shorter than announced leaves the client waiting for bytes that will never come.
  if (framing_ == Framing::kLength && bodyAllowed_ && written_ < declaredLength_)
    keepAlive_ = false;
  return keepAlive_ && !broken_;
}

// The fields are set before WriteHeader because it copies them. The length counts the added line
// break: "Not found" is announced as 10 bytes.
void SendPlainAnswer(int fd, int status, std::string_view text) {
  ConnectionWriter writer(fd);
  writer.Start(11, false, true);
  const std::string body = std::string(text) + "\n";
  writer.Header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.Header().Set("Content-Length", std::to_string(body.size()));
  writer.WriteHeader(status);
  writer.Write(body);
  writer.Finish();
}

}  // namespace tessivane::web
