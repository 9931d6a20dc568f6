#include "shell/helper_processes.h"

#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tessivane::shell {
namespace {

struct ProcessStatus {
  pid_t parent = 0;
  char state = '?';
};

// Reads the state and parent id from /proc/PID/stat; the command name before them may hold spaces
// and parentheses, so parsing starts after its last ")".
bool ReadStatus(const std::filesystem::path& statFile, ProcessStatus& status) {
  std::ifstream file(statFile);
  std::string line;
  if (!std::getline(file, line)) return false;
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream rest(line.substr(nameEnd + 1));
  return static_cast<bool>(rest >> status.state >> status.parent);
}

}  // namespace

std::vector<pid_t> LiveChildProcesses() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failure != std::errc() || end != name.data() + name.size()) continue;
    ProcessStatus status;
    // A zombie has exited already; it only waits to be reaped.
    if (ReadStatus(entry.path() / "stat", status) && status.parent == self && status.state != 'Z') {
      children.push_back(pid);
    }
  }
  return children;
}

bool WaitForChildrenToExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!LiveChildProcesses().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return true;
}

}  // namespace tessivane::shell
