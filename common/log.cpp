/*
 * Builds each log line as one finished string and hands it to a LineSink in a single Write. Logger
 * filters by level, takes the time from its clock and lets the sink's terminal test pick the
 * coloured or the plain form. WriteDated goes past Logger, so it has no level, threshold or
 * colour, but it ends in the same standard error sink as App(), and both kinds of line share that
 * sink's lock.
 */
#include "common/log.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/colour.h"
#include "common/quote.h"
#include "common/second_text.h"

namespace tessivane::log {
namespace {

struct LevelStyle {
  std::string_view word;    // plain form
  std::string_view tag;     // coloured form: the word in upper case, cut to four letters
  std::string_view colour;  // of the tag
};

// Indexed by the numeric value of Level, so the order must be that of the enum: kPanic is 0 and
// kTrace is 6. A new level needs its row at the same position.
constexpr std::array<LevelStyle, 7> kStyles{{
    {"panic", "PANI", colour::kRed},
    {"fatal", "FATA", colour::kRed},
    {"error", "ERRO", colour::kRed},
    {"warning", "WARN", colour::kYellow},
    {"info", "INFO", colour::kCyan},
    {"debug", "DEBU", colour::kWhite},
    {"trace", "TRAC", colour::kWhite},
}};

const LevelStyle& StyleOf(Level level) { return kStyles[static_cast<std::size_t>(level)]; }

// Lines above this verbosity are dropped.
constexpr Level kThreshold = Level::kDebug;

constexpr std::size_t kMessageWidth = 44;

bool IsBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Characters as a reader sees them: every byte that does not continue a UTF-8 sequence starts one.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and add 0; a two-byte letter such as "é" therefore
  // counts once.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

Timestamp Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  return {now, std::chrono::seconds(local.tm_gmtoff)};
}

std::string FormatTimestamp(const Timestamp& when) {
  using namespace std::chrono;
  // The offset is added before gmtime_r splits the time, which yields local wall-clock fields
  // without consulting the process's zone. Rounding with floor keeps the milliseconds within 0 to
  // 999 even before 1970: -1 ms becomes second -1 and 999 ms.
  const auto sinceEpoch = floor<milliseconds>(when.time.time_since_epoch()) + when.utcOffset;
  const auto wholeSeconds = floor<seconds>(sinceEpoch);
  const auto millis = (sinceEpoch - wholeSeconds).count();
  const std::time_t localSeconds = wholeSeconds.count();
  std::tm fields{};
  gmtime_r(&localSeconds, &fields);

  const long offsetMinutes = duration_cast<minutes>(when.utcOffset).count();
  const char sign = offsetMinutes < 0 ? '-' : '+';
  // The sign is split off first so that division and remainder stay positive: an offset of -5400
  // seconds is -90 minutes and prints as "-0130".
  const long absoluteMinutes = std::labs(offsetMinutes);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d.%03lld %c%02ld%02ld",
                fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                fields.tm_min, fields.tm_sec, static_cast<long long>(millis), sign,
                absoluteMinutes / 60, absoluteMinutes % 60);
  return buffer;
}

std::string FormatValue(std::string_view value) {
  if (value.empty()) return Quote(value);
  for (char c : value) {
    if (!IsBareCharacter(c)) return Quote(value);
  }
  return std::string(value);
}

std::string FormatPlainLine(Level level, std::string_view message, const Timestamp& when) {
  // The timestamp contains spaces and colons, so FormatValue puts it in quotes.
  std::string line = "time=" + FormatValue(FormatTimestamp(when));
  line += " level=";
  line += StyleOf(level).word;
  if (!message.empty()) {
    line += " msg=";
    line += FormatValue(message);
  }
  line += '\n';
  return line;
}

std::string FormatColouredLine(Level level, std::string_view message, const Timestamp& when) {
  const LevelStyle& style = StyleOf(level);
  // One final line feed is dropped because the line gets its own below; line feeds inside the
  // message go out unchanged, whereas the plain form escapes them.
  if (message.ends_with('\n')) message.remove_suffix(1);

  std::string line;
  colour::Append(line, true, style.colour, style.tag);
  line += "[" + FormatTimestamp(when) + "] ";
  line += message;
  const std::size_t width = CharacterCount(message);
  // Pads by characters, not bytes: a message of 10 gets 34 spaces, and one of 44 or more is
  // neither padded nor cut.
  if (width < kMessageWidth) line.append(kMessageWidth - width, ' ');
  line += " \n";
  return line;
}

Logger::Logger(LineSink& sink, Clock clock) : sink_(sink), clock_(std::move(clock)) {}

void Logger::Write(Level level, std::string_view message) {
  // A larger value is more verbose, so only kTrace is dropped, before the clock is called.
  if (level > kThreshold) return;
  const Timestamp when = clock_();
  sink_.Write(sink_.IsTerminal() ? FormatColouredLine(level, message, when)
                                 : FormatPlainLine(level, message, when));
}

void Logger::Fatal(std::string_view message) {
  Write(Level::kFatal, message);
  // No destructors or exit handlers: other threads may still be running.
  ::_exit(1);
}

Logger& App() {
  // Never destroyed, so threads that log during exit find it intact.
  static Logger* const app = new Logger(StandardError());
  return *app;
}

std::string FormatDatePrefix(const std::tm& local) {
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(text, static_cast<std::size_t>(length));
}

namespace {
std::string LocalDatePrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return FormatDatePrefix(local);
}
}  // namespace

std::string_view DatePrefixNow() { return TextOfThisSecond<LocalDatePrefix>(); }

void WriteDated(std::string_view message) {
  // Prefix, message and line feed are joined first so that the sink sees one line and no other
  // thread's output can fall between them.
  std::string line(DatePrefixNow());
  line.append(message).push_back('\n');
  StandardError().Write(line);
}

}  // namespace tessivane::log
