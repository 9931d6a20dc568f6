#pragma once
// The commands a client may send the device, free of any I/O: the JSON body of a SEND frame in,
// the changes to make and the answers to publish out. A command is a JSON object with any of
//   "interval_ms": N        send telemetry every N ms (kShortestInterval to kLongestInterval)
//   "set": {"field": v}     carry these fields in every later reading
//   "ping": v               answer {"pong": v} at once
// It is checked whole before anything changes: one bad member refuses the whole command.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivane::demo {

inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kShortestInterval{100};
inline constexpr std::chrono::milliseconds kLongestInterval{60000};
// Set fields ride along in every reading; this many at most keep readings small.
inline constexpr std::size_t kMaxSetFields = 64;

struct CommandOutcome {
  bool ok = false;
  std::optional<std::chrono::milliseconds> interval;
  std::vector<std::pair<std::string, std::string>> fields;  // name and JSON text of its value
  std::optional<std::string> pong;                          // the body {"pong":…}
  // The body {"ack":<the command>,"ok":…,"error":…}, published whatever the outcome.
  std::string ack;
};

// `alreadySet` names the fields set before, so that the count limit spans commands.
CommandOutcome RunCommand(std::string_view body, const std::vector<std::string>& alreadySet);

}  // namespace tessivane::demo
