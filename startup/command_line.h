#pragma once
// Tessivane's command line: every switch the program knows. The generic switch parsing is
// common/switches.h; what each switch means is here.

#include <ostream>
#include <span>

#include "common/switches.h"

namespace tessivane {

struct CommandLine {
  bool debug = false;       // -d: debug mode, the developer menu
  bool local = false;       // -l: the page files from the working directory
  bool automation = false;  // --automation: WebKit's automation may drive the window

  // -d and -l serve the page files from the working directory, so that edits show on reload.
  bool PageFilesFromWorkingDirectory() const { return debug || local; }
};

// Parses argv (program path first) into `commandLine`, writing messages and the usage text to
// `messages`. "--automation" is taken only as the first argument of a program that WebKitWebDriver
// started (`startedByDriver`); anywhere else, and in any other program, it is an unknown switch
// like any other, so nothing but the driver can have the window automated.
ParseOutcome ParseCommandLine(std::span<const char* const> argv, bool startedByDriver,
                              CommandLine& commandLine, std::ostream& messages);

}  // namespace tessivane
