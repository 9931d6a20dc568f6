/*
 * Checks the plain and coloured log lines, the Logger that writes them, and the clock reading
 * behind their timestamps. The formatters are given one fixed moment, so whole lines can be
 * compared byte for byte; the Logger gets the same moment through a clock function and writes
 * through a LineSink to a pipe, a pseudo-terminal or standard error. Tests that read a pipe to its
 * end must close the write end first or read on another thread.
 */
#include "common/log.h"
#include "common/quote.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessivane::log {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// 2021-09-05 08:03:01.123 UTC, seen from a +0800 zone.
Timestamp FixedMoment() { return {sys_seconds(seconds(1630828981)) + milliseconds(123), hours(8)}; }

// Returns at end of file or on a read error. On a pipe, end of file comes only when no write end
// is open, so a forgotten close makes this wait forever.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  return out;
}

struct TimestampCase {
  std::chrono::system_clock::time_point time;
  seconds offset;
  std::string text;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter in its
// output.
void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.text; }

class TimestampTest : public testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, LocalTimeWithMillisecondsAndOffset) {
  EXPECT_EQ(FormatTimestamp({GetParam().time, GetParam().offset}), GetParam().text);
}

// 1630800000 is midnight UTC on 5 September, so an offset of -03:30 gives 20:30 on the 4th.
// 1630884600 is 23:30 UTC that day, and +08:00 gives 07:30 on the 6th.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTest,
    testing::Values(
        TimestampCase{sys_seconds(seconds(1630828981)) + milliseconds(123), hours(8),
                      "2021/09/05 16:03:01.123 +0800"},
        TimestampCase{sys_seconds(seconds(1630828981)), seconds(0),
                      "2021/09/05 08:03:01.000 +0000"},
        // Milliseconds are cut, not rounded: .9999 stays in the same millisecond.
        TimestampCase{sys_seconds(seconds(1630828981)) + std::chrono::microseconds(999999),
                      seconds(0), "2021/09/05 08:03:01.999 +0000"},
        // The offset moves the date across midnight in both directions.
        TimestampCase{sys_seconds(seconds(1630884600)), hours(8), "2021/09/06 07:30:00.000 +0800"},
        TimestampCase{sys_seconds(seconds(1630800000)), -(hours(3) + minutes(30)),
                      "2021/09/04 20:30:00.000 -0330"},
        TimestampCase{sys_seconds(seconds(1630800000)), hours(5) + minutes(45),
                      "2021/09/05 05:45:00.000 +0545"},
        TimestampCase{sys_seconds(seconds(0)) + milliseconds(7), seconds(0),
                      "1970/01/01 00:00:00.007 +0000"}));

struct ValueCase {
  std::string value;
  std::string written;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << Quote(c.value); }

class ValueQuotingTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueQuotingTest, BareOnlyForTheSafeCharacters) {
  EXPECT_EQ(FormatValue(GetParam().value), GetParam().written);
}

// Letters, digits and the signs - . _ / @ ^ + stay bare. One space, colon, equals sign, percent
// sign, quote, backslash, control character or non-ASCII character puts the whole value in quotes,
// and characters such as 连 then stand unescaped while the stray byte 0xff becomes \xff.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueQuotingTest,
    testing::Values(ValueCase{"Starting...", "Starting..."},
                    ValueCase{"a-b.c_d/e@f^g+h09XYZ", "a-b.c_d/e@f^g+h09XYZ"},
                    ValueCase{"", R"("")"}, ValueCase{"Starting cmd x", R"("Starting cmd x")"},
                    ValueCase{"key:value", R"("key:value")"}, ValueCase{"a=b", R"("a=b")"},
                    ValueCase{"say \"hi\"", R"("say \"hi\"")"},
                    ValueCase{R"(C:\tmp)", R"("C:\\tmp")"},
                    ValueCase{"two\nlines\tand tab", R"("two\nlines\tand tab")"},
                    ValueCase{"bell\x07", R"("bell\a")"},
                    ValueCase{"STOMP已连接", "\"STOMP已连接\""},
                    ValueCase{"bad\xff", R"("bad\xff")"}, ValueCase{"100%", R"("100%")"},
                    ValueCase{"'single'", R"("'single'")"}));

TEST(PlainLine, KeysInOrderWithQuotedTimestamp) {
  EXPECT_EQ(FormatPlainLine(Level::kDebug, "Starting...", FixedMoment()),
            "time=\"2021/09/05 16:03:01.123 +0800\" level=debug msg=Starting...\n");
  EXPECT_EQ(FormatPlainLine(Level::kError, "'/tmp/x' exited with code: 2", FixedMoment()),
            "time=\"2021/09/05 16:03:01.123 +0800\" level=error "
            "msg=\"'/tmp/x' exited with code: 2\"\n");
}

TEST(PlainLine, EmptyMessageLeavesOutTheMsgKey) {
  EXPECT_EQ(FormatPlainLine(Level::kInfo, "", FixedMoment()),
            "time=\"2021/09/05 16:03:01.123 +0800\" level=info\n");
}

TEST(PlainLine, EveryLevelHasItsWord) {
  const std::map<Level, std::string> words{{Level::kPanic, "panic"}, {Level::kFatal, "fatal"},
                                           {Level::kError, "error"}, {Level::kWarning, "warning"},
                                           {Level::kInfo, "info"},   {Level::kDebug, "debug"},
                                           {Level::kTrace, "trace"}};
  for (const auto& [level, word] : words) {
    // The space before "level=" and the one after the word make the match cover the whole word,
    // not just a part of it.
    EXPECT_THAT(FormatPlainLine(level, "m", FixedMoment()),
                testing::EndsWith(" level=" + word + " msg=m\n"));
  }
}

// "Starting..." has 11 characters, so 33 spaces fill the message up to 44; one more space stands
// before the line feed.
TEST(ColouredLine, LevelTagTimestampAndPaddedMessage) {
  EXPECT_EQ(FormatColouredLine(Level::kDebug, "Starting...", FixedMoment()),
            "\x1b[37mDEBU\x1b[0m[2021/09/05 16:03:01.123 +0800] Starting..." +
                std::string(44 - 11, ' ') + " \n");
}

struct ColouredCase {
  Level level;
  std::string message;
  std::string expected;  // what follows the timestamp's closing bracket
  // The colour code, four-letter level tag and colour reset that come before the timestamp's
  // opening bracket.
  std::string prefix;
};

void PrintTo(const ColouredCase& c, std::ostream* os) { *os << Quote(c.message); }

class ColouredLineTest : public testing::TestWithParam<ColouredCase> {};

TEST_P(ColouredLineTest, Layout) {
  const std::string line = FormatColouredLine(GetParam().level, GetParam().message, FixedMoment());
  const std::string head = GetParam().prefix + "[2021/09/05 16:03:01.123 +0800]";
  // This has to be an ASSERT: substr below throws if the line is shorter than the head.
  ASSERT_THAT(line, testing::StartsWith(head));
  EXPECT_EQ(line.substr(head.size()), GetParam().expected);
}

// Longer than the 44 characters messages are padded to, so it shows that a long message is neither
// cut nor padded.
const std::string kLong(50, 'x');

// "done" is left with 4 characters after its line feed goes, hence 40 spaces. "a\n\n" keeps one
// line feed, which counts as a character, hence 42. The three characters of 已连接 take nine bytes
// but get 41 spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColouredLineTest,
    testing::Values(ColouredCase{Level::kError, kLong, " " + kLong + " \n", "\x1b[31mERRO\x1b[0m"},
                    ColouredCase{Level::kWarning, "done\n", " done" + std::string(40, ' ') + " \n",
                                 "\x1b[33mWARN\x1b[0m"},
                    // Only one line feed is removed.
                    ColouredCase{Level::kInfo, "a\n\n", " a\n" + std::string(42, ' ') + " \n",
                                 "\x1b[36mINFO\x1b[0m"},
                    // Padding counts characters, not bytes.
                    ColouredCase{Level::kFatal, "已连接", " 已连接" + std::string(41, ' ') + " \n",
                                 "\x1b[31mFATA\x1b[0m"},
                    ColouredCase{Level::kPanic, "", " " + std::string(44, ' ') + " \n",
                                 "\x1b[31mPANI\x1b[0m"}));

Logger::Clock FixedClock() {
  return [] { return FixedMoment(); };
}

// Reading after the writing, on the same thread, works because two short lines fit in the pipe's
// buffer. The write end is closed before ReadAll, which would otherwise not return.
TEST(Logger, WritesThePlainFormToAPipeAndDropsTrace) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    LineSink sink(fds[1]);
    Logger logger(sink, FixedClock());
    logger.Debug("Starting...");
    logger.Write(Level::kTrace, "too chatty");
    logger.Info("worker started");
    ::close(fds[1]);
  }
  EXPECT_EQ(ReadAll(fds[0]),
            "time=\"2021/09/05 16:03:01.123 +0800\" level=debug msg=Starting...\n"
            "time=\"2021/09/05 16:03:01.123 +0800\" level=info msg=\"worker started\"\n");
  ::close(fds[0]);
}

TEST(Logger, WritesTheColouredFormToATerminal) {
  int controller = -1, terminal = -1;
  // What is written to the terminal side is read back from the controller side, so the sink sees a
  // real terminal while the test can still collect its output.
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  // Raw mode: the terminal must not turn the line feed into CR LF.
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  ::cfmakeraw(&settings);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);

  LineSink sink(terminal);
  Logger logger(sink, FixedClock());
  logger.Warning("Provisioning...");
  const std::string expected =
      "\x1b[33mWARN\x1b[0m[2021/09/05 16:03:01.123 +0800] Provisioning..." +
      std::string(44 - 15, ' ') + " \n";
  std::string got;
  char buffer[256];
  // One read may return only part of the line, so reading goes on until the expected length is
  // there. The terminal side is still open, so there is no end of file to wait for; a failed read
  // ends the test.
  while (got.size() < expected.size()) {
    const ssize_t n = ::read(controller, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, expected);
  ::close(terminal);
  ::close(controller);
}

// Lines far longer than a pipe's atomic write size still arrive whole.
TEST(Logger, ConcurrentLinesNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader must run while the writers do: 80 lines of 100000 bytes are about 8 MB, far more
  // than a pipe holds, and the writers would block for good if reading began after they were
  // joined.
  std::thread reader([&] { received = ReadAll(fds[0]); });
  {
    LineSink sink(fds[1]);
    Logger logger(sink, FixedClock());
    std::vector<std::thread> writers;
    for (char letter : std::string("abcd")) {
      // The letter is captured by value, because the loop variable is gone before its thread has
      // finished.
      writers.emplace_back([&logger, letter] {
        const std::string message(100000, letter);
        for (int i = 0; i < 20; ++i) logger.Info(message);
      });
    }
    // All writers must be done before the write end is closed; that close is what lets the reader
    // finish.
    for (auto& writer : writers) writer.join();
    ::close(fds[1]);
  }
  // Until this join the reader thread owns the received text, so nothing may look at it earlier.
  reader.join();
  ::close(fds[0]);

  const std::string head = "time=\"2021/09/05 16:03:01.123 +0800\" level=info msg=";
  std::map<char, int> linesPerLetter;
  std::size_t start = 0;
  // Each line must have the exact length, the exact head, and then a single letter up to its end,
  // so even one byte from another writer fails the test.
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = received.substr(start, end - start);
    ASSERT_EQ(line.size(), head.size() + 100000);
    ASSERT_EQ(line.substr(0, head.size()), head);
    const char letter = line[head.size()];
    ASSERT_EQ(line.find_first_not_of(letter, head.size()), std::string::npos);
    ++linesPerLetter[letter];
    start = end + 1;
  }
  // Four writers with 20 lines each: the counts show that no line was lost or written twice.
  EXPECT_EQ(linesPerLetter, (std::map<char, int>{{'a', 20}, {'b', 20}, {'c', 20}, {'d', 20}}));
}

// If Fatal ran the exit handlers, this text would join the log line on standard error, and the
// exact comparison in the test below would fail.
void WriteAtExit() { std::fputs("exit handlers ran\n", stderr); }

// EXPECT_EXIT runs the block in a child process, so neither the exit nor the registered handler
// touches the test process.
TEST(LoggerDeathTest, FatalWritesItsLineAndEndsWithStatusOneAtOnce) {
  EXPECT_EXIT(
      {
        std::atexit(WriteAtExit);
        LineSink sink(STDERR_FILENO);
        Logger logger(sink, FixedClock());
        logger.Fatal("listen tcp 127.0.0.1:0: bind: address already in use");
      },
      testing::ExitedWithCode(1),
      testing::Eq("time=\"2021/09/05 16:03:01.123 +0800\" level=fatal "
                  "msg=\"listen tcp 127.0.0.1:0: bind: address already in use\"\n"));
}

struct ZoneCase {
  const char* tz;
  seconds offset;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.tz; }

class NowTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(NowTest, CarriesTheLocalZoneOffset) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", GetParam().tz, 1);
  ::tzset();
  // Read while the test zone is in force. The old zone is put back before the checks, and a
  // variable that was not set is removed again, not left behind with a value.
  const Timestamp now = Now();
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(now.utcOffset, GetParam().offset);
  // The zone must not shift the time point itself. The margin covers the time that passes between
  // the two clock readings.
  EXPECT_LT(std::chrono::abs(now.time - std::chrono::system_clock::now()), seconds(5));
}

// POSIX zone strings need no zone database; their sign is the opposite of the offset's.
INSTANTIATE_TEST_SUITE_P(Zones, NowTest,
                         testing::Values(ZoneCase{"UTC0", seconds(0)},
                                         ZoneCase{"<+08>-8", hours(8)},
                                         ZoneCase{"<+0530>-5:30", hours(5) + minutes(30)},
                                         ZoneCase{"<-03>3", -hours(3)}));

}  // namespace
}  // namespace tessivane::log
