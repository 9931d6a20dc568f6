#include "web/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/line_sink.h"
#include "common/log.h"
#include "web/accept_loop.h"
#include "web/connection.h"

namespace tessivane::web {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept free of connections: files being served, the log, the listener, the shell's.
constexpr rlim_t kSpareDescriptors = 64;

// The connections being served, at most a fixed number: each runs on a thread of its own, and a
// new one beyond the limit takes the place of the one that has waited longest for a request. When
// every connection is busy answering, the new one is closed unanswered.
class LiveConnections {
 public:
  explicit LiveConnections(const ServerLimits& limits)
      : limits_(limits), capacity_(Capacity(limits.maxConnections)) {}

  void Start(AcceptedConnection connection, std::shared_ptr<const Handler> handler) {
    const int on = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto entry = std::make_shared<Entry>(*this, connection.fd);
    {
      std::lock_guard hold(lock_);
      if (open_.size() >= capacity_ && !CloseLongestWaiting()) {
        ::close(connection.fd);
        return;
      }
      open_.emplace(connection.fd, entry);
    }
    try {
      std::thread([this, connection = std::move(connection), handler = std::move(handler), entry] {
        ServeConnection(connection.fd, connection.peer, *handler, limits_.connection, *entry);
        End(connection.fd);
      }).detach();
    } catch (const std::system_error& failure) {
      log::WriteDated(std::string("http: cannot serve connection: ") + failure.what());
      End(connection.fd);
    }
  }

  // Shuts every open connection down and waits until their threads are done with them.
  void CutAll() {
    std::unique_lock hold(lock_);
    for (const auto& [fd, entry] : open_) ::shutdown(fd, SHUT_RDWR);
    ended_.wait(hold, [this] { return open_.empty(); });
  }

 private:
  // A connection's activity as the limit sees it; guarded by the registry's lock.
  class Entry final : public ConnectionActivity {
   public:
    Entry(LiveConnections& owner, int fd) : owner_(owner), fd_(fd), since_(Clock::now()) {}

    void Waiting() override {
      std::lock_guard hold(owner_.lock_);
      waiting_ = true;
      since_ = Clock::now();
    }
    bool Busy() override {
      std::lock_guard hold(owner_.lock_);
      waiting_ = false;
      return !closedForRoom_;
    }

   private:
    friend class LiveConnections;
    LiveConnections& owner_;
    int fd_;
    bool waiting_ = true;
    bool closedForRoom_ = false;
    Clock::time_point since_;
  };

  // How many connections fit beside the spare descriptors; at least a few.
  static std::size_t Capacity(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t room = limit.rlim_cur > 2 * kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors
                                                               : limit.rlim_cur / 2;
    return std::max<std::size_t>(4, std::min<std::size_t>(wanted, room));
  }

  // Shuts down the connection that has waited longest for a request; false when none waits.
  bool CloseLongestWaiting() {
    Entry* longest = nullptr;
    for (const auto& [fd, entry] : open_) {
      if (entry->waiting_ && !entry->closedForRoom_ &&
          (!longest || entry->since_ < longest->since_)) {
        longest = entry.get();
      }
    }
    if (!longest) return false;
    longest->closedForRoom_ = true;
    ::shutdown(longest->fd_, SHUT_RDWR);
    return true;
  }

  void End(int fd) {
    std::lock_guard hold(lock_);
    ::close(fd);
    open_.erase(fd);
    ended_.notify_all();
  }

  const ServerLimits limits_;
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable ended_;
  std::unordered_map<int, std::shared_ptr<Entry>> open_;
};

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Error ServeHandler(Listener& ln, Handler handler, const ServerLimits& limits) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  LiveConnections live(limits);
  Error ended = RunAcceptLoop({
      [&ln] { return ln.Accept(); },
      [&live, &shared](AcceptedConnection connection) {
        live.Start(std::move(connection), shared);
      },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      log::WriteDated,
  });
  live.CutAll();
  return ended;
}

}  // namespace tessivane::web
