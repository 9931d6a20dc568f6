/*
 * Turns the body of one client command into a CommandOutcome without performing any of it.
 * RunCommand limits the size, parses, and passes each member to Check, which either gives a
 * refusal or records the change in a scratch outcome. Answer builds the acknowledgement for
 * refusals and successes alike. The scratch changes reach the caller only once the last member has
 * passed.
 */
#include "demo/device_commands.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace tessivane::demo {
namespace {

using Json = nlohmann::ordered_json;

// Fields every reading computes itself; setting them would make the feed lie about the device.
constexpr std::array<std::string_view, 3> kOwnFields = {"uuid", "counter", "timestamp"};

// Invalid UTF-8 in what a client sent becomes U+FFFD rather than an exception.
std::string Text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parser's reason without its "[json.exception.parse_error.101] " prefix.
std::string ParseReason(const Json::parse_error& error) {
  std::string_view what = error.what();
  // Both conditions must hold, so a text without the bracketed prefix stays whole. The 2 skips the
  // bracket and the space after it.
  if (auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos)
    what.remove_prefix(end + 2);
  return std::string(what);
}

CommandOutcome Answer(const Json& command, std::optional<std::string> error) {
  CommandOutcome outcome;
  outcome.ok = !error;
  // The ordered JSON type keeps these members in the order written, so "ack" comes first in the
  // published text.
  Json ack = {{"ack", command}, {"ok", outcome.ok}, {"error", nullptr}};
  if (error) ack["error"] = *error;
  outcome.ack = Text(ack);
  return outcome;
}

// The reason a member cannot be obeyed, or nothing; fills what it would change.
std::optional<std::string> Check(const std::string& key, const Json& value,
                                 const std::vector<std::string>& alreadySet,
                                 CommandOutcome& changes) {
  if (key == "interval_ms") {
    bool whole = value.is_number_integer();
    // A non-integer such as 1e3 or "500" never reaches get and is refused by the whole test below.
    // An unsigned value too large for int64 turns negative here, so the lower bound refuses it.
    auto ms = whole ? value.get<std::int64_t>() : 0;
    if (!whole || ms < kShortestInterval.count() || ms > kLongestInterval.count()) {
      return "interval_ms must be a whole number from " +
             std::to_string(kShortestInterval.count()) + " to " +
             std::to_string(kLongestInterval.count()) + ", not " + Text(value);
    }
    changes.interval = std::chrono::milliseconds{ms};
    return std::nullopt;
  }
  if (key == "set") {
    if (!value.is_object() || value.empty())
      return "set takes an object of fields and values, not " + Text(value);
    // Starts from the fields set earlier and adds only new names, so the limit counts distinct
    // fields. With 63 already set, two new ones make 65 and are refused; with 64 set, giving an
    // existing field a new value still passes.
    std::vector<std::string> names = alreadySet;
    for (const auto& [field, fieldValue] : value.items()) {
      if (field.empty()) return std::string("set: a field needs a name");
      if (std::find(kOwnFields.begin(), kOwnFields.end(), field) != kOwnFields.end())
        return "set: " + field + " is kept by the device itself";
      if (std::find(names.begin(), names.end(), field) == names.end()) names.push_back(field);
      // Recorded before the count is checked, which is harmless because RunCommand drops these
      // changes on a refusal.
      changes.fields.emplace_back(field, Text(fieldValue));
    }
    if (names.size() > kMaxSetFields)
      return "set: at most " + std::to_string(kMaxSetFields) + " fields can be set";
    return std::nullopt;
  }
  if (key == "ping") {
    changes.pong = Text(Json{{"pong", value}});
    return std::nullopt;
  }
  return "unknown command " + Text(key) + "; the device knows interval_ms, set and ping";
}

}  // namespace

CommandOutcome RunCommand(std::string_view body, const std::vector<std::string>& alreadySet) {
  if (body.size() > kMaxCommandBytes) {
    // The oversized body is neither parsed nor echoed: its "ack" is null. A body of exactly
    // kMaxCommandBytes still goes through.
    return Answer(nullptr, "the command is " + std::to_string(body.size()) + " bytes, more than " +
                               std::to_string(kMaxCommandBytes));
  }
  Json command;
  try {
    command = Json::parse(body);
  } catch (const Json::parse_error& error) {
    // There is no parsed value to echo, so the raw body goes back as a JSON string.
    return Answer(std::string(body), "not JSON: " + ParseReason(error));
  }
  if (!command.is_object() || command.empty())
    return Answer(command, "a command is a JSON object such as {\"ping\":1}");
  CommandOutcome changes;
  for (const auto& [key, value] : command.items()) {
    // Answer starts a fresh outcome, so what earlier members put in changes is lost here. For
    // {"interval_ms":500,"bad":1} the interval stays unset.
    if (auto refusal = Check(key, value, alreadySet, changes)) return Answer(command, refusal);
  }
  CommandOutcome outcome = Answer(command, std::nullopt);
  outcome.interval = changes.interval;
  outcome.fields = std::move(changes.fields);
  outcome.pong = std::move(changes.pong);
  return outcome;
}

}  // namespace tessivane::demo
