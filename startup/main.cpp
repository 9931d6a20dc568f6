// Tessivane's entry point.

#include <iostream>
#include <span>

#include "switches.h"

int main(int argc, char** argv) {
  tessivane::CommandLine commandLine;
  const auto outcome = tessivane::ParseCommandLine(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)), commandLine, std::cerr);
  if (outcome != tessivane::ParseOutcome::kContinue) return tessivane::ExitStatusFor(outcome);
  return 0;
}
