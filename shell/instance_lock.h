#pragma once
// One running instance per user, with or without a session bus: the lock is a listening socket in
// the abstract namespace, named after the application and the user. Binding it is taking the lock,
// and the kernel releases it with the process. A later start connects to it instead and asks the
// running instance to present its window. Abstract sockets carry no permissions, so both ends check
// the other's user id.

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::shell {

// The lock's socket name (without the leading NUL) for an application id and a user.
std::string InstanceLockName(std::string_view applicationId, uid_t user);

class InstanceLock {
 public:
  // Takes the lock. When another instance of the same user holds it, asks that one to present its
  // window, waits up to `answerTimeout` for its answer, and fails with "another instance of … is
  // already running"; a holder of another user is refused without asking.
  static Result<std::unique_ptr<InstanceLock>> Acquire(
      std::string_view applicationId, std::string_view appName,
      std::chrono::milliseconds answerTimeout = std::chrono::seconds(2));

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Answers later starts on the default main context: `present` runs for each request of a process
  // of the same user; requests of other users are closed unanswered.
  void OnPresentRequest(std::function<void()> present);

 private:
  explicit InstanceLock(int socket) : socket_(socket) {}
  static gboolean OnConnection(gint fd, GIOCondition condition, gpointer self);
  void Answer(int connection);

  int socket_;
  guint source_ = 0;
  std::function<void()> present_;
};

}  // namespace tessivane::shell
