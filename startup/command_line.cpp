/*
 * Binds the switches to the fields of a CommandLine and passes the arguments after the program
 * path to Switches, taking out a leading automation switch first.
 */
#include "startup/command_line.h"

#include <string_view>

namespace tessivane {
namespace {

constexpr std::string_view kAutomationSwitch = "--automation";

}  // namespace

ParseOutcome ParseCommandLine(std::span<const char* const> argv, bool startedByDriver,
                              CommandLine& commandLine, std::ostream& messages) {
  Switches switches(argv.empty() || argv[0] == nullptr ? "" : argv[0]);
  switches.Bool("d", &commandLine.debug, "enable debug mode");
  switches.Bool("l", &commandLine.local, "load from local resource");
  std::span<const char* const> rest = argv.empty() ? argv : argv.subspan(1);
  // The match is exact: "-automation" stays in the list and fails there as an unknown switch.
  if (startedByDriver && !rest.empty() && rest[0] != nullptr && rest[0] == kAutomationSwitch) {
    commandLine.automation = true;
    rest = rest.subspan(1);
  }
  return switches.Parse(rest, messages);
}

}  // namespace tessivane
