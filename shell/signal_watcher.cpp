#include "shell/signal_watcher.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace tessivane::shell {
namespace {

using enum SignalAction;

constexpr SignalPolicy kPolicies[] = {
    {SIGHUP, kLog},
    {SIGINT, kStop},
    {SIGQUIT, kStop},
    {SIGABRT, kStop},
    {SIGUSR2, kLog},
    {SIGPIPE, kLog},
    {SIGALRM, kLog},
    {SIGTERM, kStop},
    {SIGSTKFLT, kLog},
    {SIGCONT, kLog},
    {SIGTSTP, kLogThenDefault},
    {SIGTTIN, kLogThenDefault},
    {SIGTTOU, kLogThenDefault},
    // Arrives with out-of-band socket data and says nothing about the program's own state.
    {SIGURG, kQuiet},
    {SIGXCPU, kLog},
    {SIGXFSZ, kLog},
    {SIGVTALRM, kLog},
    {SIGPROF, kLog},
    {SIGWINCH, kLog},
    {SIGPWR, kLog},
};

// The write end of the self-pipe of the one running watcher, read by the signal handler.
std::atomic<int> gPipeWriteEnd{-1};

void OnSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe only loses a repeat of a signal already waiting to be read.
  [[maybe_unused]] ssize_t written = write(gPipeWriteEnd.load(), &number, 1);
  errno = savedErrno;
}

struct sigaction OurAction() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

}  // namespace

std::span<const SignalPolicy> SignalPolicies() { return kPolicies; }

std::optional<SignalAction> ActionFor(int signal) {
  for (const SignalPolicy& policy : kPolicies) {
    if (policy.signal == signal) return policy.action;
  }
  return std::nullopt;
}

std::string SignalName(int signal) {
  if (const char* abbreviation = sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(Handler handler) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::FromErrno("creating the signal pipe");
  int expected = -1;
  if (!gPipeWriteEnd.compare_exchange_strong(expected, ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return Error("a signal watcher is already running");
  }

  std::unique_ptr<SignalWatcher> watcher(new SignalWatcher(std::move(handler)));
  watcher->readEnd_ = ends[0];
  watcher->source_ = g_unix_fd_add(ends[0], G_IO_IN, &SignalWatcher::OnPipeReadable, watcher.get());

  const struct sigaction action = OurAction();
  for (const auto [signal, _] : kPolicies) {
    if (sigaction(signal, &action, &watcher->previous_[signal]) != 0) {
      // The destructor restores the signals already taken.
      return Error::FromErrno("watching " + SignalName(signal));
    }
    watcher->installed_[signal] = true;
  }
  return watcher;
}

SignalWatcher::~SignalWatcher() {
  Restore();
  if (source_ != 0) g_source_remove(source_);
  if (readEnd_ >= 0) close(readEnd_);
  const int writeEnd = gPipeWriteEnd.exchange(-1);
  if (writeEnd >= 0) close(writeEnd);
}

void SignalWatcher::Reclaim() {
  const struct sigaction action = OurAction();
  for (const auto [signal, _] : kPolicies) {
    struct sigaction current;
    if (installed_[signal] && sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler != OnSignal) {
      sigaction(signal, &action, nullptr);
    }
  }
}

void SignalWatcher::Restore() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (installed_[signal]) sigaction(signal, &previous_[signal], nullptr);
    installed_[signal] = false;
  }
}

// One read a turn: signals that keep arriving while they are handled wait for the next turn of
// the main loop instead of keeping it here, so a quit it was asked for still happens.
gboolean SignalWatcher::OnPipeReadable(gint fd, GIOCondition, gpointer self) {
  unsigned char numbers[64];
  const ssize_t count = read(fd, numbers, sizeof numbers);
  for (ssize_t i = 0; i < count; ++i) static_cast<SignalWatcher*>(self)->Dispatch(numbers[i]);
  return G_SOURCE_CONTINUE;
}

void SignalWatcher::Dispatch(int signal) {
  handler_(signal);
  if (ActionFor(signal) != kLogThenDefault || !installed_[signal]) return;
  // Noted, now let the stop happen as the shell expects: the process halts here until SIGCONT.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  struct sigaction ours;
  sigaction(signal, &fallback, &ours);
  raise(signal);
  sigaction(signal, &ours, nullptr);
}

}  // namespace tessivane::shell
