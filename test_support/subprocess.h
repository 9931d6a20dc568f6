#pragma once
// Runs a program to its end with captured output, in a process group of its own that is killed
// when the time limit passes.

#include <chrono>
#include <string>
#include <vector>

namespace tessivane::test_support {

struct Finished {
  int exitStatus = -1;  // -1 when a signal ended it or the time limit passed
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

// `argv[0]` is the name the program sees; `path` is what runs.
Finished RunProgram(const std::string& path, const std::vector<std::string>& argv,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tessivane::test_support
