#include "shell/instance_lock.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace tessivane::shell {
namespace {

constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentAnswer = "presented\n";
// How long the running instance waits for a request's bytes once a peer has connected.
constexpr guint kRequestTimeoutMs = 500;
// Peers waiting to send their request at once; a newcomer beyond them replaces the longest waiting.
constexpr std::size_t kMostWaitingClients = 16;
// Other users may have taken the first names under /tmp; this many more are tried.
constexpr int kFolderAlternatives = 8;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

// A folder, not a link, of this user, that no one else may enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path)
    return Error("single-instance socket path too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Result<uid_t> PeerUser(int socket) {
  ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return Error::FromErrno("reading the single-instance peer's credentials");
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

// Connects to the holder's socket; the holder may be between taking the lock and listening, so a
// refused connection is tried again for a moment.
Result<int> ConnectToHolder(const sockaddr_un& address, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return Error::FromErrno("opening a socket");
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return socket;
    const int failure = errno;
    close(socket);
    if ((failure != ECONNREFUSED && failure != ENOENT) ||
        std::chrono::steady_clock::now() >= deadline) {
      return Error::FromErrno("connecting to the running instance", failure);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asks the holder of the lock to present its window; succeeds when it answered in time.
Status AskToPresent(const sockaddr_un& address, std::chrono::milliseconds answerTimeout) {
  Result<int> connected = ConnectToHolder(address, answerTimeout);
  if (!connected) return connected.error();
  const Descriptor socket{*connected};
  Result<uid_t> holder = PeerUser(socket.fd);
  if (!holder) return holder.error();
  if (*holder != getuid()) {
    return Error("the single-instance lock " + std::string(address.sun_path) + " is held by user " +
                 std::to_string(*holder));
  }
  if (send(socket.fd, kPresentRequest.data(), kPresentRequest.size(), MSG_NOSIGNAL) < 0) {
    return Error::FromErrno("asking the running instance to show its window");
  }
  char answer[32];
  if (!WaitReadable(socket.fd, static_cast<int>(answerTimeout.count())) ||
      recv(socket.fd, answer, sizeof answer, 0) <= 0) {
    return Error("the running instance did not answer");
  }
  return Status::Ok();
}

// Listens on a fresh socket at `path`; what lies there is the socket of an instance that is gone,
// since only the lock's holder listens.
Result<int> Listen(const std::string& path, const sockaddr_un& address) {
  Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return Error::FromErrno("opening the single-instance socket");
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return Error::FromErrno("removing the stale socket " + path);
  if (bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket.fd, SOMAXCONN) != 0) {
    return Error::FromErrno("listening on the single-instance socket " + path);
  }
  return socket.Release();
}

}  // namespace

Result<std::string> InstanceLockFolder(std::string_view applicationId) {
  if (const char* runtime = getenv("XDG_RUNTIME_DIR");
      runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    return std::string(runtime);
  }
  const std::string base = "/tmp/" + std::string(applicationId) + "-" + std::to_string(getuid());
  for (int alternative = 0; alternative <= kFolderAlternatives; ++alternative) {
    const std::string folder = alternative == 0 ? base : base + "." + std::to_string(alternative);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return Error::FromErrno("making the folder " + folder);
    if (IsPrivateFolder(folder)) return folder;
  }
  return Error("no private folder for the single-instance lock under /tmp: " + base +
               " and its alternatives "
               "belong to someone else");
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(
    std::string_view applicationId, std::string_view appName,
    std::chrono::milliseconds answerTimeout) {
  Result<std::string> folder = InstanceLockFolder(applicationId);
  if (!folder) return folder.error();
  const std::string lockPath = *folder + "/" + std::string(applicationId) + ".lock";
  const std::string socketPath = *folder + "/" + std::string(applicationId) + ".socket";
  Result<sockaddr_un> address = SocketAddress(socketPath);
  if (!address) return address.error();

  Descriptor lockFile{open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (lockFile.fd < 0) return Error::FromErrno("opening the single-instance lock " + lockPath);
  if (flock(lockFile.fd, LOCK_EX | LOCK_NB) == 0) {
    Result<int> socket = Listen(socketPath, *address);
    if (!socket) return socket.error();
    return std::unique_ptr<InstanceLock>(new InstanceLock(lockFile.Release(), *socket, socketPath));
  }
  if (errno != EWOULDBLOCK) return Error::FromErrno("taking the single-instance lock " + lockPath);

  const std::string running = "another instance of " + std::string(appName) + " is already running";
  if (Status asked = AskToPresent(*address, answerTimeout); !asked) {
    return Error(running + " (" + asked.error().message() + ")", asked.error().code());
  }
  return Error(running);
}

InstanceLock::~InstanceLock() {
  while (!clients_.empty()) Drop(clients_.front());
  if (source_ != 0) g_source_remove(source_);
  // The socket goes first, while the lock still keeps a new holder from making its own.
  unlink(socketPath_.c_str());
  close(socket_);
  close(lockFile_);
}

void InstanceLock::OnPresentRequest(std::function<void()> present) {
  present_ = std::move(present);
  if (source_ == 0) source_ = g_unix_fd_add(socket_, G_IO_IN, &InstanceLock::OnConnection, this);
}

gboolean InstanceLock::OnConnection(gint fd, GIOCondition, gpointer self) {
  int connection;
  while ((connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
    static_cast<InstanceLock*>(self)->Welcome(connection);
  }
  return G_SOURCE_CONTINUE;
}

void InstanceLock::Welcome(int connection) {
  Result<uid_t> peer = PeerUser(connection);
  if (!peer || *peer != getuid()) {
    close(connection);
    return;
  }
  if (clients_.size() >= kMostWaitingClients) Drop(clients_.front());
  // Each client has its own time limit, so that one that connects and says nothing holds up no one.
  Client& client = clients_.emplace_back(Client{this, connection, 0, 0, {}});
  client.readable =
      g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    &InstanceLock::OnClientReadable, &client);
  client.timeout = g_timeout_add(kRequestTimeoutMs, &InstanceLock::OnClientTimeout, &client);
}

gboolean InstanceLock::OnClientReadable(gint fd, GIOCondition, gpointer data) {
  Client& client = *static_cast<Client*>(data);
  char bytes[32];
  const ssize_t length = recv(fd, bytes, sizeof bytes, 0);
  if (length < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (length > 0) client.request.append(bytes, static_cast<std::size_t>(length));
  if (length > 0 && client.request.size() < kPresentRequest.size() &&
      kPresentRequest.starts_with(client.request)) {
    return G_SOURCE_CONTINUE;
  }
  InstanceLock& lock = *client.lock;
  if (client.request == kPresentRequest) {
    if (lock.present_) lock.present_();
    send(fd, kPresentAnswer.data(), kPresentAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  client.readable = 0;  // ends with this callback's return
  lock.Drop(client);
  return G_SOURCE_REMOVE;
}

gboolean InstanceLock::OnClientTimeout(gpointer data) {
  Client& client = *static_cast<Client*>(data);
  client.timeout = 0;  // ends with this callback's return
  client.lock->Drop(client);
  return G_SOURCE_REMOVE;
}

void InstanceLock::Drop(Client& client) {
  if (client.readable != 0) g_source_remove(client.readable);
  if (client.timeout != 0) g_source_remove(client.timeout);
  close(client.fd);
  clients_.remove_if([&client](const Client& each) { return &each == &client; });
}

}  // namespace tessivane::shell
