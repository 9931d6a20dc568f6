// Runs the shell on any page address, for the process tests of what the program itself cannot be
// made to do: a page that never loads, a short load limit. Exit statuses as the program's.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>

#include "common/build_info.h"
#include "common/log.h"
#include "common/switches.h"
#include "shell/shell.h"

// The locals hold the defaults, and the switches write through the pointers they are given, so a
// switch left out keeps its default.
int main(int argc, char** argv) {
  using namespace tessivane;
  std::string url;
  std::string icon;
  bool debug = false;
  std::int64_t loadTimeoutMs = 30000;
  std::int64_t loadDelayMs = 0;
  Switches switches(argv[0]);
  switches.String("url", &url, "page address to load");
  switches.String("icon", &icon, "PNG file for the window icon");
  switches.Bool("debug", &debug, "add the developer menu");
  switches.Int("load-timeout-ms", &loadTimeoutMs, "limit for the first page load");
  switches.Int("load-delay-ms", &loadDelayMs, "how long after the start the page may be requested");
  // The program's own name is skipped; only the arguments after it are parsed.
  const ParseOutcome outcome =
      switches.Parse(std::span<const char* const>(argv + 1, argc - 1), std::cerr);
  // Any outcome but kContinue ends the run here, before the shell is started.
  if (outcome != ParseOutcome::kContinue) return ExitStatusFor(outcome);

  shell::ShellOptions options;
  options.appName = "Tessivane";
  options.appId = std::string(kAppId);
  options.debug = debug;
  options.log = &log::App();
  options.loadTimeout = std::chrono::milliseconds(loadTimeoutMs);
  // A point in time rather than a duration, counted from here and not from the start of the
  // process. The steady clock keeps it unaffected by changes to the system time; with the default
  // of 0 it has passed by the time the shell runs.
  options.loadNotBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadDelayMs);
  options.defaultIcon = icon;
  // Reads the path as it is given, so a relative one depends on the working directory. The view is
  // copied into a string because it need not end in a NUL, and binary mode keeps image bytes
  // unchanged.
  options.asset = [](std::string_view path) -> Result<std::string> {
    std::ifstream file{std::string(path), std::ios::binary};
    if (!file) return Error("cannot read " + std::string(path));
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  options.window = {.url = url,
                    .backgroundColour = "#333",
                    .centred = true,
                    .width = 1536,
                    .height = 960,
                    .minWidth = 1280,
                    .minHeight = 800,
                    .title = ""};
  if (Status run = shell::RunShell(options); !run) {
    log::App().Fatal("running bootstrap failed: " + run.error().message());
  }
  return 0;
}
