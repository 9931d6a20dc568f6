#include "web/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/line_sink.h"
#include "common/log.h"
#include "web/accept_loop.h"
#include "web/connection.h"
#include "web/pipeline.h"
#include "web/request_logger.h"

namespace tessivane::web {
namespace {

// The connections being served, so that they can be cut when serving ends.
class LiveConnections {
 public:
  void Start(AcceptedConnection connection, std::shared_ptr<const Handler> handler) {
    const int on = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard hold(lock_);
      open_.insert(connection.fd);
    }
    try {
      std::thread([this, connection = std::move(connection), handler = std::move(handler)] {
        ServeConnection(connection.fd, connection.peer, *handler);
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
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    ended_.wait(hold, [this] { return open_.empty(); });
  }

 private:
  void End(int fd) {
    std::lock_guard hold(lock_);
    ::close(fd);
    open_.erase(fd);
    ended_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable ended_;
  std::unordered_set<int> open_;
};

}  // namespace

Error ServeHandler(Listener& ln, Handler handler) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  LiveConnections live;
  Error ended = RunAcceptLoop({
      [&ln] { return ln.Accept(); },
      [&live, &shared](AcceptedConnection connection) { live.Start(std::move(connection), shared); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      log::WriteDated,
  });
  live.CutAll();
  return ended;
}

Error Serve(Listener& ln, const FileSource& assets, bool stripPrefix) {
  log::LineQueue& requestLog = StandardRequestLog();
  Handler pipeline = BuildPipeline(
      assets, stripPrefix, ContentTypes::Host(),
      {requestLog, [](std::string_view report) { log::StandardError().Write(report); },
       log::WriteDated, log::StandardOutput().IsTerminal()});
  Error ended = ServeHandler(ln, std::move(pipeline));
  requestLog.Flush(log::LineQueue::kEndLimit);
  return ended;
}

}  // namespace tessivane::web
