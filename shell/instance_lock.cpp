#include "shell/instance_lock.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace tessivane::shell {
namespace {

constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentAnswer = "presented\n";
// How long the running instance waits for a request's bytes once a peer has connected.
constexpr int kRequestTimeoutMs = 500;

Error SystemError(const std::string& what, int number = errno) {
  const std::error_code code(number, std::system_category());
  return Error(what + ": " + code.message(), code);
}

// A socket address in the abstract namespace: a NUL, then the name, with no terminator.
struct AbstractAddress {
  sockaddr_un address = {};
  socklen_t length = 0;
};

Result<AbstractAddress> AddressOf(const std::string& name) {
  AbstractAddress result;
  result.address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof result.address.sun_path) {
    return Error("single-instance lock name too long: " + name);
  }
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return result;
}

Result<uid_t> PeerUser(int socket) {
  ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return SystemError("reading the single-instance peer's credentials");
  }
  return credentials.uid;
}

bool WaitReadable(int socket, int timeoutMs) {
  pollfd entry = {socket, POLLIN, 0};
  int ready;
  do ready = poll(&entry, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Asks the holder of the lock to present its window; succeeds when it answered in time.
Status AskToPresent(const AbstractAddress& address, const std::string& name,
                    std::chrono::milliseconds answerTimeout) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return SystemError("opening a socket");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{socket};

  if (connect(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    return SystemError("connecting to the running instance");
  }
  Result<uid_t> holder = PeerUser(socket);
  if (!holder) return holder.error();
  if (*holder != getuid()) {
    return Error("the single-instance lock " + name + " is held by user " +
                 std::to_string(*holder));
  }
  if (send(socket, kPresentRequest.data(), kPresentRequest.size(), MSG_NOSIGNAL) < 0) {
    return SystemError("asking the running instance to show its window");
  }
  char answer[32];
  if (!WaitReadable(socket, static_cast<int>(answerTimeout.count())) ||
      recv(socket, answer, sizeof answer, 0) <= 0) {
    return Error("the running instance did not answer");
  }
  return Status::Ok();
}

}  // namespace

std::string InstanceLockName(std::string_view applicationId, uid_t user) {
  return std::string(applicationId) + ".instance." + std::to_string(user);
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(std::string_view applicationId,
                                                            std::string_view appName,
                                                            std::chrono::milliseconds answerTimeout) {
  const std::string name = InstanceLockName(applicationId, getuid());
  Result<AbstractAddress> address = AddressOf(name);
  if (!address) return address.error();

  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return SystemError("opening the single-instance lock");
  std::unique_ptr<InstanceLock> lock(new InstanceLock(socket));
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) {
    if (listen(socket, 8) != 0) return SystemError("listening on the single-instance lock");
    return lock;
  }
  if (errno != EADDRINUSE) return SystemError("taking the single-instance lock " + name);

  const std::string running = "another instance of " + std::string(appName) + " is already running";
  if (Status asked = AskToPresent(*address, name, answerTimeout); !asked) {
    return Error(running + " (" + asked.error().message() + ")", asked.error().code());
  }
  return Error(running);
}

InstanceLock::~InstanceLock() {
  if (source_ != 0) g_source_remove(source_);
  close(socket_);
}

void InstanceLock::OnPresentRequest(std::function<void()> present) {
  present_ = std::move(present);
  if (source_ == 0) source_ = g_unix_fd_add(socket_, G_IO_IN, &InstanceLock::OnConnection, this);
}

gboolean InstanceLock::OnConnection(gint fd, GIOCondition, gpointer self) {
  int connection;
  while ((connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
    static_cast<InstanceLock*>(self)->Answer(connection);
    close(connection);
  }
  return G_SOURCE_CONTINUE;
}

void InstanceLock::Answer(int connection) {
  Result<uid_t> peer = PeerUser(connection);
  if (!peer || *peer != getuid()) return;
  char request[32];
  if (!WaitReadable(connection, kRequestTimeoutMs)) return;
  const ssize_t length = recv(connection, request, sizeof request, MSG_DONTWAIT);
  if (length <= 0 || std::string_view(request, length) != kPresentRequest) return;
  if (present_) present_();
  send(connection, kPresentAnswer.data(), kPresentAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace tessivane::shell
