// tessivane-page-server: the page server on its own, for tests and benchmarks. Serves the packed
// page-file tree, or with -dir=PATH a directory with the "/resources/web" prefix cut as in local
// mode, on 127.0.0.1 with a system-chosen port. The first line on standard output is the page
// address; the request log follows. Ends on SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/switches.h"
#include "store/page_tree.h"
#include "web/disk_source.h"
#include "web/listener.h"
#include "web/server.h"

namespace {

using tessivane::web::DiskSource;
using tessivane::web::Listener;

// Blocks the stop signals in every thread, so that the main thread can wait for them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  tessivane::Switches switches(argv[0]);
  switches.String("dir", &directory,
                  "serve this directory with the /resources/web prefix cut, as in local mode");
  const auto outcome = switches.Parse(std::span<const char* const>(argv + 1, argc - 1), std::cerr);
  if (outcome != tessivane::ParseOutcome::kContinue) return tessivane::ExitStatusFor(outcome);

  const sigset_t stopSignals = BlockStopSignals();
  tessivane::web::RaiseDescriptorLimit();
  auto listener = Listener::Open("127.0.0.1", 0);
  if (!listener) {
    std::cerr << listener.error().message() << "\n";
    return 1;
  }
  std::unique_ptr<DiskSource> disk;
  if (!directory.empty()) disk = std::make_unique<DiskSource>(directory);
  const tessivane::FileSource& source =
      disk ? static_cast<const tessivane::FileSource&>(*disk) : tessivane::store::Assets();

  std::printf("http://%s/resources/web/\n", (*listener)->LocalAddress().c_str());
  std::fflush(stdout);

  Listener& ln = **listener;
  std::thread server([&] {
    const tessivane::Error ended = tessivane::web::Serve(ln, source, disk != nullptr);
    if (!ln.IsClosed()) std::cerr << ended.message() << "\n";
  });
  int received = 0;
  sigwait(&stopSignals, &received);
  ln.Close();
  server.join();
  return 0;
}
