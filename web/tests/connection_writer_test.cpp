// Response framing on one end of a socket pair, read back from the other.

#include "web/connection_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessivane::web {
namespace {

// The writer under test gets fds_[0], and fds_[1] plays the client. TearDown closes what is not
// -1, so a test that closes an end itself must set it to -1, or the same number would be closed
// twice.
class ConnectionWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // Everything written so far, with the Date field's value blanked.
  std::string Received() {
    ::shutdown(fds_[0], SHUT_WR);
    // The shutdown before this lets the read loop reach end of file instead of blocking. It also
    // means that nothing can be written after a call to Received.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[1], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    // The value starts six characters after the match and runs to the line end. The search then
    // goes on, because a test may have sent two responses.
    for (std::size_t date = text.find("Date: "); date != std::string::npos;
         date = text.find("Date: ", date + 1)) {
      text.replace(date + 6, text.find("\r\n", date) - date - 6, "*");
    }
    return text;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(ConnectionWriterTest, DeclaredLengthGoesOutWithTheFirstBytes) {
  ConnectionWriter writer(fds_[0]);
  writer.Start(11, true, true);
  writer.Header().Set("Content-Length", "5");
  // The carriage return and the line feed each become a space, so the value stays on one header
  // line and "Injected" does not become a field.
  writer.Header().Set("X-Evil", "a\r\nInjected: yes");
  writer.WriteHeader(200);
  // Write returns how many bytes it took. After 3 of the declared 5, the next call can take just
  // 2.
  EXPECT_EQ(writer.Write("hel"), 3u);
  EXPECT_EQ(writer.Write("lo and more"), 2u) << "nothing beyond the declared length";
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(
      Received(),
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Evil: a  Injected: yes\r\nDate: *\r\n\r\nhello");
}

// The version is written as 11 for HTTP/1.1 and 10 for HTTP/1.0. keptOpen is what Finish has to
// return: whether the connection can carry another response.
struct FramingCase {
  std::string name;
  int version;
  bool keepAlive;
  bool bodyAllowed;
  int status;  // 0: none written
  std::vector<std::string> writes;
  bool keptOpen;
  std::string expected;
};

// Built on the socket fixture, so each case runs on a socket pair of its own.
class FramingTest : public ConnectionWriterTest,
                    public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, FramesTheBody) {
  const FramingCase& c = GetParam();
  ConnectionWriter writer(fds_[0]);
  writer.Start(c.version, c.keepAlive, c.bodyAllowed);
  // Without this call the writer has to supply the status itself, which the cases expect to be
  // 200.
  if (c.status != 0) writer.WriteHeader(c.status);
  for (const std::string& piece : c.writes) writer.Write(piece);
  EXPECT_EQ(writer.Finish(), c.keptOpen);
  EXPECT_EQ(Received(), c.expected);
}

// With no declared length, HTTP/1.1 sends each write as a chunk: "ab" goes out as its size 2 and
// the bytes, and a chunk of size 0 ends the body. HTTP/1.0 has no chunks, so the end of the
// connection marks the end of the body and Finish returns false. A 204 has no body to delimit, so
// even HTTP/1.0 can stay open, but the response must then say keep-alive. The 204 and 304
// responses carry no Content-Length.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    ::testing::Values(
        FramingCase{"nothing written",
                    11,
                    true,
                    true,
                    0,
                    {},
                    true,
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n"},
        FramingCase{"status only",
                    11,
                    true,
                    true,
                    405,
                    {},
                    true,
                    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nDate: *\r\n\r\n"},
        FramingCase{"unknown length",
                    11,
                    true,
                    true,
                    0,
                    {"ab", "cde"},
                    true,
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nDate: "
                    "*\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n"},
        FramingCase{"unknown length, HTTP/1.0",
                    10,
                    true,
                    true,
                    0,
                    {"abc"},
                    false,
                    "HTTP/1.1 200 OK\r\nDate: *\r\nConnection: close\r\n\r\nabc"},
        FramingCase{"HTTP/1.0 keep-alive",
                    10,
                    true,
                    true,
                    204,
                    {},
                    true,
                    "HTTP/1.1 204 No Content\r\nDate: *\r\nConnection: keep-alive\r\n\r\n"},
        FramingCase{"client asked to close",
                    11,
                    false,
                    true,
                    0,
                    {},
                    false,
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\nConnection: close\r\n\r\n"},
        FramingCase{"HEAD drops the body",
                    11,
                    true,
                    false,
                    0,
                    {"ignored"},
                    true,
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n"},
        FramingCase{"not modified has no body",
                    11,
                    true,
                    true,
                    304,
                    {"x"},
                    true,
                    "HTTP/1.1 304 Not Modified\r\nDate: *\r\n\r\n"}),
    [](const auto& info) {
      // GoogleTest allows no spaces or punctuation in parameter names, so "HTTP/1.0 keep-alive"
      // becomes HTTP_1_0_keep_alive. Case names must still differ after this replacement.
      std::string name;
      for (const char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(ConnectionWriterTest, ShortBodyClosesTheConnection) {
  ConnectionWriter writer(fds_[0]);
  writer.Start(11, true, true);
  writer.Header().Set("Content-Length", "10");
  // The client still expects five more bytes and would take the next response for them, so the
  // connection cannot be reused.
  writer.Write("short");
  EXPECT_FALSE(writer.Finish());
}

TEST_F(ConnectionWriterTest, StatusWrittenTwiceEndsTheConnection) {
  ConnectionWriter writer(fds_[0]);
  writer.Start(11, true, true);
  writer.WriteHeader(200);
  // The first status stands and is the one the client receives; the second call costs the
  // connection its reuse.
  writer.WriteHeader(500);
  EXPECT_FALSE(writer.Finish());
  EXPECT_TRUE(Received().starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ConnectionWriterTest, VanishedClientFailsTheWriteWithoutASignal) {
  ::close(fds_[1]);
  // Tells TearDown that this end is already closed.
  fds_[1] = -1;
  ConnectionWriter writer(fds_[0]);
  writer.Start(11, true, true);
  writer.Header().Set("Content-Length", "4");
  // Writing to a socket whose peer is gone raises SIGPIPE by default, which would end the test
  // process. Getting as far as the return value is therefore part of the check.
  EXPECT_EQ(writer.Write("data"), 0u);
  EXPECT_EQ(writer.Write("more"), 0u);
  EXPECT_FALSE(writer.Finish());
}

TEST_F(ConnectionWriterTest, StartForgetsThePreviousResponse) {
  ConnectionWriter writer(fds_[0]);
  writer.Start(11, true, true);
  writer.Header().Set("X-First", "1");
  writer.Header().Set("Content-Length", "1");
  writer.Write("a");
  ASSERT_TRUE(writer.Finish());
  // The same writer is started again, as on a kept connection. X-First and the old length of 1
  // must not show up in the second response.
  writer.Start(11, true, true);
  writer.WriteHeader(404);
  ASSERT_TRUE(writer.Finish());
  const std::string received = Received();
  // Both responses arrive in one stream, so the second is found by its status line.
  const std::string second = received.substr(received.find("HTTP/1.1 404"));
  EXPECT_EQ(second, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
}

}  // namespace
}  // namespace tessivane::web
