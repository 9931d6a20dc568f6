// tessivane-page-server: the page server on its own, for tests and benchmarks. Serves the packed
// page-file tree, or with -dir=PATH a folder of page files as local mode does, on 127.0.0.1 with a
// system-chosen port. The first line on standard output is the page folder's address; the request
// log follows. Ends on SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <span>
#include <string>

#include "common/switches.h"
#include "store/page_tree.h"
#include "web/page_server.h"

namespace {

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
  using tessivane::web::PageFiles;
  std::string directory;
  tessivane::Switches switches(argv[0]);
  switches.String("dir", &directory,
                  "serve this folder of page files at the page's path, as in local mode");
  const auto outcome = switches.Parse(std::span<const char* const>(argv + 1, argc - 1), std::cerr);
  if (outcome != tessivane::ParseOutcome::kContinue) return tessivane::ExitStatusFor(outcome);

  const sigset_t stopSignals = BlockStopSignals();
  auto server = tessivane::web::PageServer::Start(
      directory.empty() ? PageFiles::Tree(tessivane::store::Assets())
                        : PageFiles::Folder(directory),
      [](const tessivane::Error& ended) { std::cerr << ended.message() << "\n"; });
  if (!server) {
    std::cerr << server.error().message() << "\n";
    return 1;
  }
  std::printf("%s\n", (*server)->PageFolderAddress().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
