/*
 * Checks the request log at two levels. The formatter is run alone on a table of statuses, sizes
 * and durations, in plain and coloured form. The logging layer is then run around small handlers,
 * with its queue and sink writing into a pipe that the test reads back, to show which status and
 * byte count reach the line and that a failing handler still gets one.
 */
#include "web/request_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "web/tests/memory_source.h"

namespace tessivane::web {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::MakeRequest;
using testing::ResponseRecorder;

// The tails are what follows the client's address and " - ". The start of the line is the same for
// all rows and is spelled out in the test.
struct LineCase {
  int status;
  std::int64_t bytes;
  nanoseconds elapsed;
  std::string plainTail;
  std::string colouredTail;
};

class RequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLineTest, FormatsPlainAndColoured) {
  Request request = MakeRequest("GET", "/resources/web/");
  // The entry holds a pointer to the request, so the request must live until both lines are
  // formatted.
  const RequestLogEntry entry{"2021/09/05 16:03:01 ", &request, GetParam().status, GetParam().bytes,
                              GetParam().elapsed};
  std::string plain;
  AppendRequestLine(plain, entry, false);
  EXPECT_EQ(plain,
            "2021/09/05 16:03:01 \"GET http://127.0.0.1:52011/resources/web/ HTTP/1.1\" from "
            "127.0.0.1:52012 - " +
                GetParam().plainTail);
  std::string coloured;
  AppendRequestLine(coloured, entry, true);
  EXPECT_EQ(coloured,
            "2021/09/05 16:03:01 \x1b[36m\"\x1b[0m\x1b[35;1mGET "
            "\x1b[0m\x1b[36mhttp://127.0.0.1:52011/resources/web/ "
            "HTTP/1.1\" \x1b[0mfrom 127.0.0.1:52012 - " +
                GetParam().colouredTail);
}

// Status colours go by class: green for 200, cyan for 301, yellow for 404, red for 500 and blue
// for those below 200. The 499 ms and 500 ms rows pin the step from green to yellow, and 5 s is
// red. Statuses are padded to three digits, so 42 is written as 042.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLineTest,
    ::testing::Values(
        LineCase{200, 528, nanoseconds(198'612), "200 528B in 198.612µs\n",
                 "\x1b[32;1m200\x1b[0m\x1b[34;1m 528B\x1b[0m in \x1b[32m198.612µs\x1b[0m\n"},
        LineCase{0, 0, milliseconds(499), "000 0B in 499ms\n",
                 "\x1b[34;1m000\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[32m499ms\x1b[0m\n"},
        LineCase{101, 0, nanoseconds(0), "101 0B in 0s\n",
                 "\x1b[34;1m101\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[32m0s\x1b[0m\n"},
        LineCase{301, 0, milliseconds(500), "301 0B in 500ms\n",
                 "\x1b[36;1m301\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[33m500ms\x1b[0m\n"},
        LineCase{404, 19, seconds(5), "404 19B in 5s\n",
                 "\x1b[33;1m404\x1b[0m\x1b[34;1m 19B\x1b[0m in \x1b[31m5s\x1b[0m\n"},
        LineCase{500, 0, seconds(62) + milliseconds(500), "500 0B in 1m2.5s\n",
                 "\x1b[31;1m500\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[31m1m2.5s\x1b[0m\n"},
        LineCase{42, 7, microseconds(1), "042 7B in 1µs\n",
                 "\x1b[34;1m042\x1b[0m\x1b[34;1m 7B\x1b[0m in \x1b[32m1µs\x1b[0m\n"}));

// A pipe standing in for standard output.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Call it after the line has been written: the fixture holds the write end open, so reading an
  // empty pipe would wait instead of returning nothing.
  std::string Written() {
    std::string text(4096, '\0');
    const ssize_t length = ::read(fds_[0], text.data(), text.size());
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
  }
  void Run(const Handler& inner, ResponseWriter& writer, Request& request) {
    log::LineSink sink(fds_[1]);
    // Declared after the sink it writes to, so it is destroyed first.
    log::LineQueue out(sink, 16, "request-log");
    RequestLogger(out, false)(inner)(writer, request);
    // Waits for the queued line to reach the pipe, so that Written finds it there.
    ASSERT_TRUE(out.Flush(seconds(5)));
  }

  int fds_[2] = {-1, -1};
};

TEST_F(LoggerTest, RecordsTheFirstStatusAndTheBytesTheConnectionTook) {
  Request request = MakeRequest("POST", "/x");
  ResponseRecorder writer;
  Run(
      [](ResponseWriter& w, Request&) {
        w.WriteHeader(404);
        // The second status has no effect, and the two writes add up to 3 + 2 = 5 bytes.
        w.WriteHeader(500);
        w.Write("abc");
        w.Write("de");
      },
      writer, request);
  const std::string line = Written();
  EXPECT_NE(
      line.find("\"POST http://127.0.0.1:52011/x HTTP/1.1\" from 127.0.0.1:52012 - 404 5B in "),
      std::string::npos)
      << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(LoggerTest, BodyBeforeStatusCountsAs200AndHeadCountsNoBytes) {
  Request request = MakeRequest("HEAD", "/x");
  // In HEAD mode the recorder's Write returns 0. The logger counts what Write returns, not what it
  // was given, so the five bytes of "hello" are logged as 0B.
  ResponseRecorder writer(/*head=*/true);
  Run([](ResponseWriter& w, Request&) { w.Write("hello"); }, writer, request);
  EXPECT_NE(Written().find(" - 200 0B in "), std::string::npos);
}

TEST_F(LoggerTest, WritesTheLineWithStatus000WhenTheHandlerFails) {
  Request request = MakeRequest("GET", "/boom");
  ResponseRecorder writer;
  // The logger must write its line and let the exception go on. No status was set by then, hence
  // 000. The throw also skips the Flush in Run.
  EXPECT_THROW(
      Run([](ResponseWriter&, Request&) { throw std::runtime_error("boom"); }, writer, request),
      std::runtime_error);
  EXPECT_NE(Written().find(" - 000 0B in "), std::string::npos);
}

}  // namespace
}  // namespace tessivane::web
