#pragma once
// Delivers the process's signals into the GLib main loop. Handlers are installed with sigaction and
// hand the signal number over a self-pipe, because nothing else is safe inside a handler; no signal
// is ever blocked, since WebKit's helper processes would inherit the mask across exec.

#include <glib.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace tessivane::shell {

// What the shell does with a signal it has taken over.
enum class SignalAction {
  kStop,            // a log line, then the application ends
  kLog,             // a log line, nothing else
  kQuiet,           // neither
  kLogThenDefault,  // a log line, then the signal's default action (the terminal's job stops)
};

struct SignalPolicy {
  int signal;
  SignalAction action;
};

// The signals the shell takes over while it runs, with what it does with each. Any other keeps
// its owner: SIGUSR1 (JavaScriptCore's thread suspension), SIGCHLD (GLib's child watches), the
// fault signals.
std::span<const SignalPolicy> SignalPolicies();

// The action for a signal of the table; nothing for a signal the shell leaves alone.
std::optional<SignalAction> ActionFor(int signal);

// "SIGHUP", or "signal 99" for a number without a name.
std::string SignalName(int signal);

class SignalWatcher {
 public:
  using Handler = std::function<void(int signal)>;

  // Installs the handlers; `handler` runs on the main loop of the default main context.
  static Result<std::unique_ptr<SignalWatcher>> Start(Handler handler);

  // Takes back the signals that a library has since claimed for itself (WebKit sets SIGPIPE to be
  // ignored when it starts); the dispositions put back at the end stay those found at Start.
  void Reclaim();

  // Puts the previous dispositions back and closes the pipe.
  ~SignalWatcher();

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  explicit SignalWatcher(Handler handler) : handler_(std::move(handler)) {}
  static gboolean OnPipeReadable(gint fd, GIOCondition condition, gpointer self);
  void Dispatch(int signal);
  void Restore();

  Handler handler_;
  int readEnd_ = -1;
  guint source_ = 0;
  struct sigaction previous_[NSIG] = {};
  bool installed_[NSIG] = {};
};

}  // namespace tessivane::shell
