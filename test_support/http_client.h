/*
 * Connects in the constructor, sends raw text and cuts responses out of pending_, which lives as
 * long as the client, so responses that arrive together come out one Receive at a time. Receive
 * and EndedByServer get their bytes through Fill, which also notes whether the server ended the
 * connection. The free function Get builds request text for Send or Exchange.
 */
#pragma once
// A minimal HTTP/1.1 client over loopback for the integration tests: raw requests in, parsed
// responses out, with a receive time limit so that a stuck server fails the test instead of
// hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

namespace tessivane::test_support {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Get(const std::string& name) const {
    // A missing header and an empty one look the same here; Has tells them apart.
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

class Client {
 public:
  explicit Client(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Five seconds for each blocking call, not for a whole response. The options are set before
    // connecting because on Linux the send limit bounds connect as well.
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) Close();
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless, such as the destructor's after Reset, and turns connected()
    // false.
    fd_ = -1;
  }
  // Closes at once with a reset instead of an orderly close.
  void Reset() {
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    Close();
  }

  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that would kill the test. A partial send counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next response; nothing when the connection ended or the time limit passed first.
  std::optional<Response> Receive(bool head = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Response response;
    const std::string headText = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t lineEnd = headText.find("\r\n");
    // In "HTTP/1.1 200 OK" the three status digits start at offset 9.
    response.status = std::stoi(headText.substr(9, 3));
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = headText.find("\r\n", start);
      const std::string line = headText.substr(
          start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Steps over the colon and the one space expected after it. A repeated name keeps its last
      // value.
      response.headers[name] = line.substr(colon + 2);
    }
    // These responses carry no body even if they announce a length, and waiting for one would run
    // into the time limit. A response does not show that it answers HEAD, so the caller says so
    // with `head`.
    if (head || response.status == 304 || response.status == 204) return response;
    if (response.Has("content-length")) {
      const std::size_t length = std::stoul(response.Get("content-length"));
      while (pending_.size() < length) {
        if (!Fill()) return std::nullopt;
      }
      // Bytes beyond the length belong to the next response and stay in pending_.
      response.body = pending_.substr(0, length);
      pending_.erase(0, length);
    } else {
      // Without a length the body is whatever arrives until Fill fails, taken as raw bytes.
      while (Fill()) {
      }
      response.body = std::move(pending_);
      pending_.clear();
    }
    return response;
  }

  // Whether the server has ended the connection, by closing or resetting it, within the time limit.
  bool EndedByServer() {
    while (Fill()) {
    }
    return ended_;
  }

  std::optional<Response> Exchange(const std::string& request, bool head = false) {
    if (!Send(request)) return std::nullopt;
    return Receive(head);
  }

 private:
  bool Fill() {
    char buffer[65536];
    const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
    if (received <= 0) {
      // Zero is an orderly close. A passed time limit gives EAGAIN, which leaves ended_ false.
      ended_ = received == 0 || errno == ECONNRESET;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(received));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
};

// `extra` holds whole header lines, each with its own CRLF, since the blank line that ends the
// head follows directly.
inline std::string Get(const std::string& target, const std::string& extra = "",
                       const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

}  // namespace tessivane::test_support
