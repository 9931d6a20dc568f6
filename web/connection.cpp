#include "web/connection.h"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <limits>

#include "web/connection_writer.h"
#include "web/url_path.h"

namespace tessivane::web {
namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;

// The blocking socket as the stream that the request parser reads from.
class SocketReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& failure) {
    failure = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      const net::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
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
  if (!ParseTarget(request.target, request.method == "CONNECT", request)) return Verdict::kBadRequest;
  return Verdict::kServe;
}

// Answers a request head that could not be read, unless the client simply left.
void AnswerUnreadable(int fd, const error_code& failure) {
  if (failure == http::error::end_of_stream || failure == http::error::partial_message ||
      failure.category() == boost::system::system_category() || failure == net::error::eof) {
    return;
  }
  if (failure == http::error::header_limit) {
    SendPlainAnswer(fd, 431, "431 Request Header Fields Too Large");
  } else if (failure == http::error::bad_version) {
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

}  // namespace

void ServeConnection(int fd, const std::string& peer, const Handler& handler) {
  SocketReader reader(fd);
  boost::beast::flat_buffer buffer;
  Request request;
  request.remoteAddress = peer;
  ConnectionWriter writer(fd);
  while (true) {
    RequestParser parser;
    parser.header_limit(kRequestHeadLimit);
    // No limit: bodies are dropped as they arrive. (This Beast treats boost::none as a zero limit.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code failure;
    http::read_header(reader, buffer, parser, failure);
    if (failure) return AnswerUnreadable(fd, failure);

    const Verdict verdict = FillRequest(parser, request);
    if (verdict == Verdict::kBadVersion) return SendPlainAnswer(fd, 505, "505 HTTP Version Not Supported");
    if (verdict == Verdict::kBadRequest) return SendPlainAnswer(fd, 400, "400 Bad Request");
    if (!parser.is_done()) {
      if (ExpectsContinue(parser)) {
        constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (::send(fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) < 0) return;
      }
      http::read(reader, buffer, parser, failure);
      if (failure) return AnswerUnreadable(fd, failure);
    }

    auto& message = parser.get();
    writer.Start(static_cast<int>(message.version()), message.keep_alive(), request.method != "HEAD");
    request.headers = std::move(static_cast<http::fields&>(message));
    try {
      handler(writer, request);
    } catch (...) {
      // The pipeline's own recovery reports failures; one slipping past it ends only this connection.
      return;
    }
    if (!writer.Finish()) return;
  }
}

}  // namespace tessivane::web
