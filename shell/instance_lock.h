#pragma once
// One running instance per user, with or without a session bus. The lock lives in a folder that
// only the user can enter ($XDG_RUNTIME_DIR, else a folder of the user's own under /tmp): an
// exclusive lock on a file there is the instance lock, which the kernel releases with the process,
// and a socket beside it is where a later start asks the running instance to present its window.
// No other user can create either, so no one else can hold the lock or pose as its holder.

#include <glib.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::shell {

// The folder that holds the lock: $XDG_RUNTIME_DIR when it is set and is a folder of the user's
// own that no one else may enter; otherwise "/tmp/<applicationId>-<uid>", made with mode 0700 when
// missing, or the first of "…-<uid>.1", "…-<uid>.2", … that is, when another user got there first.
Result<std::string> InstanceLockFolder(std::string_view applicationId);

class InstanceLock {
 public:
  // Takes the lock. When another instance holds it, asks that one to present its window, waits up
  // to `answerTimeout` for its answer, and fails with "another instance of … is already running".
  static Result<std::unique_ptr<InstanceLock>> Acquire(
      std::string_view applicationId, std::string_view appName,
      std::chrono::milliseconds answerTimeout = std::chrono::seconds(2));

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Answers later starts on the default main context: `present` runs for each request of a process
  // of the same user. A request is awaited without blocking the main context, and a client that
  // sends none within a short time is closed.
  void OnPresentRequest(std::function<void()> present);

 private:
  // A later start's connection, waiting for its request on the main context.
  struct Client {
    InstanceLock* lock;
    int fd;
    guint readable = 0;
    guint timeout = 0;
    std::string request;
  };

  InstanceLock(int lockFile, int socket, std::string socketPath)
      : lockFile_(lockFile), socket_(socket), socketPath_(std::move(socketPath)) {}
  static gboolean OnConnection(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnClientReadable(gint fd, GIOCondition condition, gpointer client);
  static gboolean OnClientTimeout(gpointer client);
  void Welcome(int connection);
  void Drop(Client& client);

  int lockFile_;
  int socket_;
  std::string socketPath_;
  guint source_ = 0;
  std::function<void()> present_;
  std::list<Client> clients_;
};

}  // namespace tessivane::shell
