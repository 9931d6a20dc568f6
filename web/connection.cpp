#include "web/connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <limits>
#include <optional>

#include "web/connection_writer.h"
#include "web/url_path.h"

namespace tessivane::web {
namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;

using Clock = std::chrono::steady_clock;

// Waits until the socket has bytes (or an end) to read; false when the time passed first.
bool WaitReadable(int fd, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read report the failure
  }
}

// The blocking socket as the stream that the request parser reads from, with a time limit: either
// a deadline for everything read (a request head) or a longest wait for each read (a body).
class SocketReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}

  void ReadUntil(Clock::time_point deadline) {
    deadline_ = deadline;
    stallLimit_.reset();
  }
  void ReadWithStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& failure) {
    failure = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      const auto wait =
          stallLimit_ ? *stallLimit_
                      : std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (!WaitReadable(fd_, wait)) {
        failure = net::error::timed_out;
        return 0;
      }
      while (true) {
        const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (received > 0) return static_cast<std::size_t>(received);
        if (received == 0) {
          failure = net::error::eof;
          return 0;
        }
        if (errno != EINTR) {
          failure = error_code(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    return 0;
  }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code failure;
    const std::size_t received = read_some(buffers, failure);
    if (failure) throw boost::system::system_error(failure);
    return received;
  }

 private:
  int fd_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<std::chrono::milliseconds> stallLimit_;
};

// A request body is read and dropped: no handler of this server looks at one.
struct DiscardedBody {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, typename Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& failure) { failure = {}; }
    template <typename ConstBuffers>
    std::size_t put(const ConstBuffers& buffers, error_code& failure) {
      failure = {};
      return net::buffer_size(buffers);
    }
    void finish(error_code& failure) { failure = {}; }
  };
};

using RequestParser = http::request_parser<DiscardedBody>;

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Splits the request target into the decoded path, the escaped path and the query.
bool ParseTarget(std::string_view target, bool connect, Request& request) {
  request.path.clear();
  request.rawPath.clear();
  request.query.clear();
  std::string_view rest = target;
  if (StartsWithIgnoreCase(rest, "http://") || StartsWithIgnoreCase(rest, "https://")) {
    rest.remove_prefix(rest.find("://") + 3);
    const std::size_t pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (rest.empty() || rest.front() == '?') {
      request.path = "/";
      if (!rest.empty()) request.query.assign(rest.substr(1));
      return true;
    }
  } else if (target == "*") {
    request.path = "*";
    return true;
  } else if (connect && !target.starts_with('/')) {
    return true;  // authority form: no path
  } else if (!target.starts_with('/')) {
    return false;
  }
  const std::size_t question = rest.find('?');
  const std::string_view escaped = rest.substr(0, question);
  if (question != std::string_view::npos) request.query.assign(rest.substr(question + 1));
  auto decoded = DecodePath(escaped);
  if (!decoded) return false;
  request.path = std::move(*decoded);
  if (escaped.find('%') != std::string_view::npos) request.rawPath.assign(escaped);
  return true;
}

enum class Verdict { kServe, kBadRequest, kBadVersion };

// Only "chunked" on its own frames a request body; anything else leaves the body's end unknown.
bool HasUsableTransferEncoding(const http::fields& fields) {
  const std::size_t codings = fields.count(http::field::transfer_encoding);
  if (codings == 0) return true;
  if (codings > 1) return false;
  std::string_view value = fields[http::field::transfer_encoding];
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return EqualsIgnoreCase(value, "chunked");
}

Verdict FillRequest(RequestParser& parser, Request& request) {
  auto& message = parser.get();
  const unsigned version = message.version();
  if (version != 10 && version != 11) return Verdict::kBadVersion;
  request.method.assign(message.method_string());
  request.target.assign(message.target());
  request.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  const std::size_t hosts = message.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && version == 11)) return Verdict::kBadRequest;
  request.host.assign(hosts == 1 ? message[http::field::host] : std::string_view());
  if (!HasUsableTransferEncoding(message)) return Verdict::kBadRequest;
  if (!ParseTarget(request.target, request.method == "CONNECT", request))
    return Verdict::kBadRequest;
  return Verdict::kServe;
}

// Whether the request line ends in a well-formed "HTTP/d.d" and CRLF: the parser refuses versions
// other than 1.x and malformed request lines (a bare line feed, for one) alike.
bool EndsInWellFormedVersion(std::string_view head) {
  const std::size_t lineEnd = head.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd < 9 || head[lineEnd - 1] != '\r') return false;
  const std::string_view version = head.substr(lineEnd - 9, 8);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return head[lineEnd - 10] == ' ' && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

// Answers a request head that could not be read, unless the client left or took too long.
void AnswerUnreadable(int fd, const error_code& failure, std::string_view head) {
  if (failure == http::error::end_of_stream || failure == http::error::partial_message ||
      failure.category() == boost::system::system_category() || failure == net::error::eof) {
    return;
  }
  if (failure == http::error::header_limit) {
    SendPlainAnswer(fd, 431, "431 Request Header Fields Too Large");
  } else if (failure == http::error::bad_version && EndsInWellFormedVersion(head)) {
    SendPlainAnswer(fd, 505, "505 HTTP Version Not Supported");
  } else {
    SendPlainAnswer(fd, 400, "400 Bad Request");
  }
}

bool ExpectsContinue(RequestParser& parser) {
  const auto& message = parser.get();
  const auto expect = message.find(http::field::expect);
  return expect != message.end() && EqualsIgnoreCase(expect->value(), "100-continue");
}

// A body announced as small enough to be worth asking for.
bool IsSmallBody(RequestParser& parser) {
  const auto length = parser.content_length();
  return length && *length <= kContinuedBodyLimit;
}

// Ends a connection whose client may still be sending: closing with unread bytes would reset it
// and could destroy the answer on its way, so the sending side is closed first and what arrives
// for a moment is read and dropped.
void LingerBeforeClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  constexpr std::size_t kMostDrained = 1 << 20;
  std::array<char, 16 * 1024> sink;
  std::size_t drained = 0;
  while (drained < kMostDrained && WaitReadable(fd, std::chrono::milliseconds(500))) {
    const ssize_t received = ::recv(fd, sink.data(), sink.size(), 0);
    if (received <= 0) return;
    drained += static_cast<std::size_t>(received);
  }
}

enum class BodyOutcome { kRead, kLeftUnread, kFailed };

// Reads the request body and drops it. A client that waits to be asked for a large body is not
// asked (kLeftUnread): it gets its answer without sending the body, and the connection ends.
BodyOutcome ReadBody(int fd, SocketReader& reader, boost::beast::flat_buffer& buffer,
                     RequestParser& parser, std::chrono::milliseconds stallLimit) {
  if (parser.is_done()) return BodyOutcome::kRead;
  if (ExpectsContinue(parser)) {
    if (!IsSmallBody(parser)) return BodyOutcome::kLeftUnread;
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) < 0)
      return BodyOutcome::kFailed;
  }
  reader.ReadWithStallLimit(stallLimit);
  error_code failure;
  http::read(reader, buffer, parser, failure);
  if (!failure) return BodyOutcome::kRead;
  AnswerUnreadable(fd, failure, {});
  return BodyOutcome::kFailed;
}

// A reply the client does not take fails after this long without progress.
void LimitEachSend(int fd, std::chrono::milliseconds limit) {
  const timeval wait{static_cast<time_t>(limit.count() / 1000),
                     static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

std::string_view BufferedText(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

void ServeConnection(int fd, const std::string& peer, const Handler& handler,
                     const ConnectionLimits& limits, ConnectionActivity& activity) {
  LimitEachSend(fd, limits.stallTimeout);
  SocketReader reader(fd);
  boost::beast::flat_buffer buffer;
  Request request;
  request.remoteAddress = peer;
  request.localPort = LocalPort(fd);
  ConnectionWriter writer(fd);
  for (bool first = true;; first = false) {
    activity.Waiting();
    // Between requests the wait is the idle time-out; the head's own time starts with its first
    // byte.
    if (!first && buffer.size() == 0 && !WaitReadable(fd, limits.idleTimeout)) return;
    reader.ReadUntil(Clock::now() + limits.headTimeout);
    RequestParser parser;
    parser.header_limit(kRequestHeadLimit);
    // No limit: bodies are dropped as they arrive. (This Beast treats boost::none as a zero limit.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code failure;
    http::read_header(reader, buffer, parser, failure);
    if (failure) return AnswerUnreadable(fd, failure, BufferedText(buffer));
    if (!activity.Busy()) return;

    const Verdict verdict = FillRequest(parser, request);
    if (verdict == Verdict::kBadVersion)
      return SendPlainAnswer(fd, 505, "505 HTTP Version Not Supported");
    if (verdict == Verdict::kBadRequest) {
      // A body of unknown length may follow; it is left unread.
      SendPlainAnswer(fd, 400, "400 Bad Request");
      return LingerBeforeClose(fd);
    }
    const BodyOutcome body = ReadBody(fd, reader, buffer, parser, limits.stallTimeout);
    if (body == BodyOutcome::kFailed) return;
    const bool bodyLeftUnread = body == BodyOutcome::kLeftUnread;

    auto& message = parser.get();
    writer.Start(static_cast<int>(message.version()), message.keep_alive() && !bodyLeftUnread,
                 request.method != "HEAD");
    request.headers = std::move(static_cast<http::fields&>(message));
    try {
      handler(writer, request);
    } catch (...) {
      // The pipeline's own recovery reports failures; one slipping past it ends only this
      // connection.
      return;
    }
    const bool keepOpen = writer.Finish();
    if (bodyLeftUnread) return LingerBeforeClose(fd);
    if (!keepOpen) return;
  }
}

}  // namespace tessivane::web
