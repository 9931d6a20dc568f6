#pragma once
// A small command-line switch set: boolean switches that a value may follow only after "=", and
// string and integer switches whose value is given only after "=". One or two leading dashes;
// parsing stops at the first argument that is not a switch (a lone "-" included) and after "--".
// -h, -help, --h and --help print the usage text unless defined as switches themselves.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivane {

enum class ParseOutcome {
  kContinue,  // every switch was understood
  kHelp,      // the usage text was asked for and written: exit with status 0
  kFailed,    // a message and the usage text were written: exit with status 2
};

// The exit status for an outcome that ends the program.
int ExitStatusFor(ParseOutcome outcome);

class Switches {
 public:
  // `program` is the program path as invoked; the usage text names it.
  explicit Switches(std::string program);

  // Each switch writes into `target`, whose value on registration is the default.
  void Bool(std::string name, bool* target, std::string usage);
  void String(std::string name, std::string* target, std::string usage);
  void Int(std::string name, std::int64_t* target, std::string usage);

  // Parses the arguments after the program path. Messages and the usage text go to `messages`.
  ParseOutcome Parse(std::span<const char* const> arguments, std::ostream& messages);

  // The arguments left after parsing stopped.
  const std::vector<std::string>& Remaining() const { return remaining_; }

  // "Usage of PROGRAM:" and one line per switch in alphabetical order.
  std::string Usage() const;

 private:
  struct Definition {
    std::variant<bool*, std::string*, std::int64_t*> target;
    std::string usage;
    std::string defaultText;  // empty when the default is the zero value
  };

  enum class Step { kParsed, kStop, kHelp, kFailed };
  Step ParseOne(std::string_view argument, std::ostream& messages);
  Step Fail(std::ostream& messages, const std::string& message) const;
  std::string UsageLine(const std::string& name, const Definition& definition) const;

  std::string program_;
  std::map<std::string, Definition> definitions_;  // sorted by name, as the usage text lists them
  std::vector<std::string> remaining_;
};

}  // namespace tessivane
