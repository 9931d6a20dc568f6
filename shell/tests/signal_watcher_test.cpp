#include "shell/signal_watcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tessivane::shell {
namespace {

// Runs the default main context until `done` or a second has passed.
template <typename Predicate>
void IterateUntil(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(SignalWatcherTest, EveryWatchedSignalReachesTheHandlerAndTheProcessSurvives) {
  std::vector<int> received;
  auto watcher = SignalWatcher::Start([&](int signal) { received.push_back(signal); });
  ASSERT_TRUE(watcher.ok()) << watcher.error().message();

  std::vector<int> sent;
  for (const auto [signal, action] : SignalPolicies()) {
    if (action == SignalAction::kLogThenDefault) continue;  // would stop the test itself
    ASSERT_EQ(raise(signal), 0) << SignalName(signal);
    sent.push_back(signal);
  }
  IterateUntil([&] { return received.size() >= sent.size(); });
  EXPECT_EQ(received, sent);
}

TEST(SignalWatcherTest, LeavesTheSignalsOfOthersAlone) {
  auto watcher = SignalWatcher::Start([](int) {});
  ASSERT_TRUE(watcher.ok());
  for (int signal : {SIGUSR1, SIGCHLD, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    struct sigaction current;
    ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << SignalName(signal);
  }
}

TEST(SignalWatcherTest, PutsThePreviousDispositionsBack) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
  {
    auto watcher = SignalWatcher::Start([](int) {});
    ASSERT_TRUE(watcher.ok());
    struct sigaction during;
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);
  }
  struct sigaction after;
  sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  struct sigaction term;
  sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

TEST(SignalWatcherTest, ReclaimTakesBackASignalALibraryIgnored) {
  std::vector<int> received;
  auto watcher = SignalWatcher::Start([&](int signal) { received.push_back(signal); });
  ASSERT_TRUE(watcher.ok());
  signal(SIGPIPE, SIG_IGN);  // as WebKit does when it starts
  watcher.value()->Reclaim();
  raise(SIGPIPE);
  IterateUntil([&] { return !received.empty(); });
  EXPECT_EQ(received, std::vector<int>{SIGPIPE});
}

// Control+Z must still stop the program: the stop is noted, then taken with the default action.
// The child runs in a process group of its own whose parent is in the same session, as a shell's
// job is; the kernel discards terminal stops sent to an orphaned group.
TEST(SignalWatcherTest, TerminalStopStillStopsAndContinues) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    std::vector<int> received;
    auto watcher = SignalWatcher::Start([&](int signal) { received.push_back(signal); });
    if (!watcher.ok() || write(report[1], "r", 1) != 1) _exit(90);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _exit(received == std::vector<int>{SIGTSTP, SIGCONT} ? 0 : 91);
  }
  char ready;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  ASSERT_EQ(kill(child, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(kill(child, SIGCONT), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(report[0]);
  close(report[1]);
}

// A handler whose own work raises the signal again (as a log line to a broken pipe once did) must
// not hold the main loop: one turn handles one batch, and the loop goes on to other sources.
TEST(SignalWatcherTest, ATurnOfTheLoopHandlesOneBatchOfSignals) {
  int handled = 0;
  auto watcher = SignalWatcher::Start([&](int signal) {
    ++handled;
    raise(signal);
  });
  ASSERT_TRUE(watcher.ok());
  bool otherSourceRan = false;
  g_timeout_add(
      0,
      [](gpointer ran) {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &otherSourceRan);
  raise(SIGHUP);
  IterateUntil([&] { return otherSourceRan; });
  EXPECT_TRUE(otherSourceRan);
  EXPECT_GT(handled, 0);
  watcher.value().reset();  // drops what is still in the pipe
}

TEST(SignalPolicyTest, StopsOnTheFourStopSignalsAndKeepsSigurgQuiet) {
  const struct {
    int signal;
    std::optional<SignalAction> action;
  } cases[] = {{SIGTERM, SignalAction::kStop}, {SIGINT, SignalAction::kStop},
               {SIGQUIT, SignalAction::kStop}, {SIGABRT, SignalAction::kStop},
               {SIGHUP, SignalAction::kLog},   {SIGPIPE, SignalAction::kLog},
               {SIGURG, SignalAction::kQuiet}, {SIGTSTP, SignalAction::kLogThenDefault},
               {SIGUSR1, std::nullopt},        {SIGCHLD, std::nullopt},
               {SIGSEGV, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ActionFor(c.signal), c.action) << SignalName(c.signal);
}

TEST(SignalWatcherTest, OnlyOneWatcherAtATime) {
  auto first = SignalWatcher::Start([](int) {});
  ASSERT_TRUE(first.ok());
  auto second = SignalWatcher::Start([](int) {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "a signal watcher is already running");
  first.value().reset();
  EXPECT_TRUE(SignalWatcher::Start([](int) {}).ok());
}

TEST(SignalNameTest, NamesKnownSignalsAndNumbersTheRest) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGHUP, "SIGHUP"},
               {SIGWINCH, "SIGWINCH"},
               {SIGURG, "SIGURG"},
               {0, "signal 0"},
               {200, "signal 200"}};
  for (const auto& c : cases) EXPECT_EQ(SignalName(c.signal), c.name);
}

}  // namespace
}  // namespace tessivane::shell
