/*
 * Runs the page server on its own thread. Start opens a loopback listener and the constructor
 * launches Run, which builds the pipeline and stays in ServeHandler until accepting ends.
 * Destruction closes the listener, which makes ServeHandler return, and then joins the thread.
 */
#include "web/page_server.h"

#include "common/line_sink.h"
#include "common/log.h"
#include "common/page_folder.h"
#include "web/content_type.h"
#include "web/pipeline.h"
#include "web/request_logger.h"
#include "web/server.h"

namespace tessivane::web {

std::string PageMount() { return "/" + std::string(kPageFolder); }

// Exactly one of the two is set: Tree leaves folder_ null and Folder leaves tree_ null. A tree is
// only pointed to and must outlive the server.
PageFiles::PageFiles(const FileSource* tree, std::unique_ptr<DiskSource> folder)
    : tree_(tree), folder_(std::move(folder)) {}

PageFiles PageFiles::Tree(const FileSource& tree) { return PageFiles(&tree, nullptr); }

PageFiles PageFiles::Folder(std::filesystem::path folder) {
  return PageFiles(nullptr, std::make_unique<DiskSource>(std::move(folder)));
}

Result<std::unique_ptr<PageServer>> PageServer::Start(PageFiles files, FailureHandler onFailure) {
  // Must come before serving starts, because ServeHandler sizes its connection limit from the soft
  // limit it finds.
  RaiseDescriptorLimit();
  Result<std::unique_ptr<Listener>> listener = Listener::Open("127.0.0.1", 0);
  if (!listener) return listener.error();
  return std::unique_ptr<PageServer>(
      new PageServer(std::move(files), std::move(listener).value(), std::move(onFailure)));
}

PageServer::PageServer(PageFiles files, std::unique_ptr<Listener> listener,
                       FailureHandler onFailure)
    : files_(std::move(files)), listener_(std::move(listener)), onFailure_(std::move(onFailure)) {
  // Run uses the other members, so the thread starts only after they are initialised.
  thread_ = std::thread([this] { Run(); });
}

PageServer::~PageServer() {
  // Closing must come first; join would otherwise wait on a thread still accepting.
  listener_->Close();
  thread_.join();
}

std::string PageServer::PageFolderAddress() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + PageMount() + "/";
}

// The request log goes to standard output, failure reports and the server's own messages to
// standard error.
void PageServer::Run() {
  const bool fromFolder = files_.folder_ != nullptr;
  const FileSource& source = fromFolder ? *files_.folder_ : *files_.tree_;
  log::LineQueue& requestLog = StandardRequestLog();
  Handler pipeline = BuildPipeline(
      source, fromFolder ? PageMount() : "", ContentTypes::Host(),
      {requestLog, [](std::string_view report) { log::StandardError().Write(report); },
       log::WriteDated, log::StandardOutput().IsTerminal()});
  const Error ended = ServeHandler(*listener_, std::move(pipeline));
  requestLog.Flush(log::LineQueue::kEndLimit);
  // Closing the listener is how the server is stopped; any other end is a failure.
  if (!listener_->IsClosed() && onFailure_) onFailure_(ended);
}

}  // namespace tessivane::web
