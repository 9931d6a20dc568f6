#include "common/line_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/line_queue.h"

namespace tessivane::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::atomic<int> gPipeSignals{0};
void CountPipeSignal(int) { ++gPipeSignals; }

// A pipe whose ends the test closes when it wants; whatever is still open goes at the end.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void CloseReadEnd() { Close(fds_[0]); }
  void CloseWriteEnd() { Close(fds_[1]); }
  // Everything until the write end is closed.
  std::string ReadAll() {
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A sink whose reader has gone: the write fails quietly, and no SIGPIPE reaches the process,
// which watches it the way the desktop shell does.
TEST(LineSink, AReaderGoneRaisesNoSignalAndEndsTheWriting) {
  struct sigaction counting = {}, previous = {};
  counting.sa_handler = CountPipeSignal;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
  gPipeSignals = 0;
  Pipe pipe;
  LineSink sink(pipe.writeEnd());
  EXPECT_TRUE(sink.Write("read\n"));
  pipe.CloseReadEnd();
  EXPECT_FALSE(sink.Write("lost\n"));
  EXPECT_FALSE(sink.Write("lost too\n"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(gPipeSignals.load(), 0);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(LineSink, FindsNoTerminalInAPipe) {
  Pipe pipe;
  EXPECT_FALSE(LineSink(pipe.writeEnd()).IsTerminal());
}

TEST(LineQueue, WritesEveryLineInOrder) {
  Pipe pipe;
  {
    LineSink sink(pipe.writeEnd());
    LineQueue queue(sink, 8, "request-log");
    for (int i = 0; i < 5; ++i) queue.Push("line " + std::to_string(i) + "\n");
    EXPECT_TRUE(queue.Flush(seconds(5)));
  }
  pipe.CloseWriteEnd();
  EXPECT_EQ(Lines(pipe.ReadAll()),
            (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
}

// Nobody reads the pipe: pushing never waits, the lines beyond the pipe and the queue are
// counted, and the count comes out once the reader is back, before the lines pushed later.
TEST(LineQueue, DropsWhatDoesNotFitAndSaysHowManyOnceWritingGoesOn) {
  Pipe pipe;
  LineSink sink(pipe.writeEnd());
  LineQueue queue(sink, 8, "request-log");
  // The first line alone is more than a pipe holds, so the writer blocks on it.
  constexpr int kPushed = 500;
  queue.Push("0 " + std::string(1 << 20, 'x') + "\n");
  for (int i = 1; i < kPushed; ++i) queue.Push(std::to_string(i) + "\n");
  EXPECT_FALSE(queue.Flush(milliseconds(100)));

  std::string text;
  std::thread reader([&] { text = pipe.ReadAll(); });
  ASSERT_TRUE(queue.Flush(seconds(5)));
  queue.Push("after\n");
  ASSERT_TRUE(queue.Flush(seconds(5)));
  pipe.CloseWriteEnd();
  reader.join();

  const std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after");
  const std::regex notice(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (\d+) request-log lines dropped)");
  int written = 0, dropped = 0, previous = -1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, notice)) {
      dropped += std::stoi(match[1]);
      continue;
    }
    const int number = std::stoi(lines[i]);
    EXPECT_GT(number, previous) << "out of order";
    previous = number;
    ++written;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(written + dropped, kPushed);
}

// The end gives a blocked sink its time limit, not more; the writer it leaves behind ends when the
// reader goes.
TEST(LineQueue, EndWaitsForABlockedSinkOnlyItsLimit) {
  // The kernel queues a pipe's SIGPIPE for the whole process, so when the reader goes while the
  // left-behind writer is blocked, a thread other than the writer may take the signal. The program
  // watches SIGPIPE; this test process would die of it, and what it checks is the time limit.
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  static LineSink* const sink = new LineSink(pipe.writeEnd());  // outlives the writer
  const std::string filler(100000, 'x');
  const auto start = steady_clock::now();
  {
    LineQueue queue(*sink, 8, "request-log");
    for (int i = 0; i < 4; ++i) queue.Push(filler + "\n");
  }
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, LineQueue::kEndLimit);
  EXPECT_LT(waited, LineQueue::kEndLimit + seconds(1));
  pipe.CloseReadEnd();
}

}  // namespace
}  // namespace tessivane::log
