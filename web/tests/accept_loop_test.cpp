/*
 * Drives the accept loop from a queue of prepared results instead of a socket, recording pauses
 * and log lines rather than sleeping or printing. The loop returns when it meets an error it takes
 * as final, so a script has to end with one.
 */
#include "web/accept_loop.h"

#include <gtest/gtest.h>

#include <deque>

namespace tessivane::web {
namespace {

using std::chrono::milliseconds;

// The system category maps POSIX codes to the generic one, which lets the tests compare the code
// with std::errc values.
Error Failure(int code) {
  return Error("accept tcp 127.0.0.1:1: " + std::generic_category().message(code),
               {code, std::system_category()});
}

struct Script {
  std::deque<Result<AcceptedConnection>> results;
  std::vector<std::string> log;
  std::vector<milliseconds> pauses;
  int handled = 0;

  Error Run() {
    return RunAcceptLoop({
        [this] {
          // Moved out before the pop destroys the element. front() on an empty deque is undefined,
          // hence the final error that ends a script.
          Result<AcceptedConnection> next = std::move(results.front());
          results.pop_front();
          return next;
        },
        [this](AcceptedConnection) { ++handled; },
        [this](milliseconds pause) { pauses.push_back(pause); },
        [this](std::string_view message) { log.emplace_back(message); },
    });
  }
};

TEST(AcceptLoopTest, BacksOffFrom5msDoublingUpTo1s) {
  Script script;
  // The eighth failure pauses 640 ms; doubling again would give 1280, so the ninth and tenth get
  // 1000. The accepted connection resets the pause, and ENFILE starts at 5 again. EBADF ends the
  // loop unlogged, leaving eleven pauses for thirteen results.
  for (int i = 0; i < 10; ++i) script.results.push_back(Failure(EMFILE));
  script.results.push_back(AcceptedConnection{7, "127.0.0.1:2"});
  script.results.push_back(Failure(ENFILE));
  script.results.push_back(Failure(EBADF));
  const Error ended = script.Run();
  EXPECT_EQ(ended.code(), std::errc::bad_file_descriptor);
  EXPECT_EQ(script.handled, 1);
  const std::vector<milliseconds> expected = {
      milliseconds(5),    milliseconds(10),   milliseconds(20),  milliseconds(40),
      milliseconds(80),   milliseconds(160),  milliseconds(320), milliseconds(640),
      milliseconds(1000), milliseconds(1000), milliseconds(5)};
  EXPECT_EQ(script.pauses, expected);
  ASSERT_EQ(script.log.size(), expected.size());
  EXPECT_EQ(script.log[0],
            "http: Accept error: accept tcp 127.0.0.1:1: Too many open files; retrying in 5ms");
  EXPECT_EQ(script.log[8],
            "http: Accept error: accept tcp 127.0.0.1:1: Too many open files; retrying in 1s");
}

TEST(AcceptLoopTest, InterruptionIsRetriedQuietly) {
  Script script;
  // EINTR leads straight to the next accept, and EINVAL then ends the loop.
  script.results.push_back(Failure(EINTR));
  script.results.push_back(Failure(EINVAL));
  EXPECT_EQ(script.Run().code(), std::errc::invalid_argument);
  EXPECT_TRUE(script.log.empty());
  EXPECT_TRUE(script.pauses.empty());
}

TEST(AcceptLoopTest, TellsTemporaryFailures) {
  for (const int code : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) {
    EXPECT_TRUE(IsTemporaryAcceptError({code, std::system_category()})) << code;
  }
  for (const int code : {EBADF, EINVAL, ENOTSOCK}) {
    EXPECT_FALSE(IsTemporaryAcceptError({code, std::system_category()})) << code;
  }
}

}  // namespace
}  // namespace tessivane::web
