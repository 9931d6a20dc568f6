/*
 * Turns command-line arguments into writes through the pointers registered for each switch.
 * Registering stores the target, usage and default text under the switch's name; Parse then hands
 * each argument to ParseOne, and the Step that comes back decides whether the walk goes on, ends,
 * or keeps the rest as remaining words. Failures pass through Fail, which adds the usage text to
 * the message. Targets are written as their switch is reached, so values set before a failing
 * argument stay set, and the targets must outlive parsing.
 */
#include "common/switches.h"

#include <charconv>
#include <optional>

#include "common/quote.h"

namespace tessivane {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// The accepted spellings of a boolean value; anything else is a parse error.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == off) return false;
  }
  return std::nullopt;
}

// A decimal integer with an optional sign; the error names why it was refused.
std::variant<std::int64_t, std::string_view> ParseInt(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so a plus is cut off first. "+-5" keeps its
  // plus and is refused; without the second test it would be read as -5.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return kRangeError;
  // Stopping before the end is an error too: "12x" reads 12 and leaves "x". Overflow is told apart
  // above, so 9223372036854775808, one past the largest value, is a range error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return kParseError;
  return value;
}

}  // namespace

int ExitStatusFor(ParseOutcome outcome) { return outcome == ParseOutcome::kFailed ? 2 : 0; }

Switches::Switches(std::string program) : program_(std::move(program)) {}

void Switches::Bool(std::string name, bool* target, std::string usage) {
  // The default is turned into text now, because parsing overwrites the target. Registering a name
  // again replaces its earlier definition.
  definitions_[std::move(name)] = {target, std::move(usage), *target ? "true" : ""};
}

void Switches::String(std::string name, std::string* target, std::string usage) {
  definitions_[std::move(name)] = {target, std::move(usage), target->empty() ? "" : Quote(*target)};
}

void Switches::Int(std::string name, std::int64_t* target, std::string usage) {
  definitions_[std::move(name)] = {target, std::move(usage),
                                   *target == 0 ? "" : std::to_string(*target)};
}

ParseOutcome Switches::Parse(std::span<const char* const> arguments, std::ostream& messages) {
  remaining_.clear();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    switch (ParseOne(argument, messages)) {
      case Step::kParsed: continue;
      case Step::kHelp: return ParseOutcome::kHelp;
      case Step::kFailed: return ParseOutcome::kFailed;
      // With "-v run -x" the remaining words are "run" and "-x"; with "-v -- -x" only "-x"
      // remains.
      case Step::kStop:
        // "--" ends the switches and is consumed; any other non-switch is the first remaining word.
        remaining_.assign(arguments.begin() + i + (argument == "--" ? 1 : 0), arguments.end());
        return ParseOutcome::kContinue;
    }
  }
  return ParseOutcome::kContinue;
}

Switches::Step Switches::ParseOne(std::string_view argument, std::ostream& messages) {
  // The length test comes first, so both characters read here and below exist.
  if (argument.size() < 2 || argument[0] != '-' || argument == "--") return Step::kStop;
  const std::size_t dashes = argument[1] == '-' ? 2 : 1;
  std::string_view name = argument.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(messages, "bad flag syntax: " + std::string(argument));
  }

  std::optional<std::string_view> value;
  // Only the first "=" splits, so "-a=b=c" gives a the value "b=c". A value that is present but
  // empty stays distinct from no value at all.
  if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }

  const auto found = definitions_.find(std::string(name));
  if (found == definitions_.end()) {
    if (name == "h" || name == "help") {
      messages << Usage();
      return Step::kHelp;
    }
    return Fail(messages, "flag provided but not defined: -" + std::string(name));
  }

  const auto& target = found->second.target;
  if (bool* const* flag = std::get_if<bool*>(&target)) {
    // A bare switch means true. In "-v false" the second word is not a value: it ends the parsing
    // as the first remaining word.
    const std::optional<bool> parsed = value ? ParseBool(*value) : true;
    if (!parsed) {
      return Fail(messages,
                  "invalid boolean flag " + std::string(name) + ": " + std::string(kParseError));
    }
    **flag = *parsed;
    return Step::kParsed;
  }

  if (!value) return Fail(messages, "flag needs an argument: -" + std::string(name));
  if (std::string* const* text = std::get_if<std::string*>(&target)) {
    **text = *value;
    return Step::kParsed;
  }
  // Only the integer pointer is left in the variant here, so the std::get on the target below
  // cannot throw. The target is written only once the number has parsed.
  const auto parsed = ParseInt(*value);
  if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
    return Fail(messages, "invalid value " + Quote(*value) + " for flag -" + std::string(name) +
                              ": " + std::string(*reason));
  }
  *std::get<std::int64_t*>(target) = std::get<std::int64_t>(parsed);
  return Step::kParsed;
}

Switches::Step Switches::Fail(std::ostream& messages, const std::string& message) const {
  messages << message << '\n' << Usage();
  return Step::kFailed;
}

std::string Switches::Usage() const {
  std::string text = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, definition] : definitions_) text += UsageLine(name, definition);
  return text;
}

// An integer switch port with default 8080 gives "  -port=int", a tab, its usage and " (default
// 8080)".
std::string Switches::UsageLine(const std::string& name, const Definition& definition) const {
  std::string line = "  -" + name;
  if (std::holds_alternative<std::string*>(definition.target)) line += "=string";
  if (std::holds_alternative<std::int64_t*>(definition.target)) line += "=int";
  line += '\t' + definition.usage;
  if (!definition.defaultText.empty()) line += " (default " + definition.defaultText + ")";
  return line + '\n';
}

}  // namespace tessivane
