// The tessivane-demo program itself: what it prints, and how it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "demo/tests/loopback_clients.h"

extern char** environ;

namespace tessivane::demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program in a process group of its own, with standard output on a pipe; the group is killed
// when the test ends, whatever happened.
class DemoProcess {
 public:
  // Throws when the pipe or the process can't be made.
  explicit DemoProcess(std::vector<std::string> arguments) {
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes on standard
    // output doesn't inherit the flag and stays open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    output_ = pipeEnds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why the destructor can
    // kill the group with -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    arguments.insert(arguments.begin(), TESSIVANE_DEMO_EXECUTABLE);
    std::vector<char*> argv;
    // These pointers reach into the strings, so arguments must not change between here and the
    // spawn.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int failed =
        posix_spawn(&pid_, TESSIVANE_DEMO_EXECUTABLE, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, read would never report the end of output after the
    // program exits.
    close(pipeEnds[1]);
    if (failed != 0) throw std::runtime_error("spawn failed");
  }

  ~DemoProcess() {
    // Once WaitExit has reaped the process, its pid may belong to another one and must not be
    // signalled. Otherwise waitpid collects the killed child so that no zombie remains.
    if (!exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // Standard output until it holds `marker` or the limit passes.
  std::string ReadUntil(const std::string& marker, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    // Searches all output so far, so a marker split over two reads is still found. On a timeout or
    // end of output the partial text is returned, and the caller has to check it.
    while (text_.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) break;
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t size = read(output_, chunk, sizeof chunk);
      if (size <= 0) break;
      text_.append(chunk, static_cast<std::size_t>(size));
    }
    return text_;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The exit status, or nothing when the limit passed first or a signal ended it.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    // Polls every 10 ms. A process can be reaped once, so a second call after an exit would wait
    // out its limit and return nothing.
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string text_;
};

// Each signal gets a fresh process. The port is taken from the printed address and then used for a
// real lookup, which proves that the banner tells the truth.
TEST(DemoProgramTest, PrintsWhatToTypeServesItAndStopsOnSigterm) {
  for (int signal : {SIGTERM, SIGINT}) {
    DemoProcess demo({"-token=tok-9", "-uuid=dev-9"});
    std::string banner = demo.ReadUntil("then press", 10s);
    std::smatch address;
    ASSERT_TRUE(
        std::regex_search(banner, address, std::regex(R"(目标地址\s+http://127\.0\.0\.1:(\d+)\n)")))
        << banner;
    EXPECT_NE(banner.find("用户令牌   tok-9\n"), std::string::npos) << banner;
    EXPECT_NE(banner.find("设备UUID   dev-9\n"), std::string::npos) << banner;

    auto port = static_cast<std::uint16_t>(std::stoi(address[1]));
    auto lookup = testing::HttpGet(port, "/api/kelmira/websocket?token=tok-9&uuid=dev-9");
    EXPECT_NE(lookup.body().find("\"code\":200"), std::string::npos) << lookup.body();

    demo.Signal(signal);
    // A timeout or death by the signal gives an empty optional, which doesn't equal 0 and so fails
    // here.
    EXPECT_EQ(demo.WaitExit(5s), 0);
  }
}

// A rate of zero, a port above 65535 and an unknown switch.
TEST(DemoProgramTest, BadSwitchesEndWithStatus2) {
  for (const char* bad : {"-rate=0", "-port=70000", "-nonsense"}) {
    DemoProcess demo({bad});
    EXPECT_EQ(demo.WaitExit(5s), 2) << bad;
  }
}

// The first process lives until the test ends, so its port is still taken when the second one
// tries it. Waiting for the banner ensures that the port is known.
TEST(DemoProgramTest, PortInUseEndsWithStatus1) {
  DemoProcess first({});
  std::smatch address;
  std::string banner = first.ReadUntil("then press", 10s);
  ASSERT_TRUE(std::regex_search(banner, address, std::regex(R"(127\.0\.0\.1:(\d+))"))) << banner;
  DemoProcess second({"-port=" + address[1].str()});
  EXPECT_EQ(second.WaitExit(5s), 1);
}

}  // namespace
}  // namespace tessivane::demo
