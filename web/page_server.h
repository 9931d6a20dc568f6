#pragma once
// The program's page server: the page files over HTTP on 127.0.0.1 with a system-chosen port, on
// a thread of its own, from Start until the object goes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/file_source.h"
#include "common/result.h"
#include "web/disk_source.h"
#include "web/listener.h"

namespace tessivane::web {

// The files a page server serves, and where.
class PageFiles {
 public:
  // A tree that holds the page folder (kPageFolder) among others, such as the files packed into
  // the program: served as it is, from "/".
  static PageFiles Tree(const FileSource& tree);
  // A folder that holds the page files themselves, read anew at each request so that edits show:
  // served at "/" + kPageFolder, and nothing outside it.
  static PageFiles Folder(std::filesystem::path folder);

 private:
  friend class PageServer;
  PageFiles(const FileSource* tree, std::unique_ptr<DiskSource> folder);

  const FileSource* tree_;
  std::unique_ptr<DiskSource> folder_;
};

class PageServer {
 public:
  // Receives the reason, on the server's thread, when serving ends before the server is stopped.
  using FailureHandler = std::function<void(const Error& ended)>;

  // Raises the process's descriptor limit (many connections must not starve the process of
  // descriptors), opens the listener and starts serving. Fails when no listener can be opened.
  static Result<std::unique_ptr<PageServer>> Start(PageFiles files, FailureHandler onFailure);

  // Closes the listener and waits until every connection is done: nothing is served once gone.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t Port() const { return listener_->Port(); }
  // "127.0.0.1:54321"
  std::string LocalAddress() const { return listener_->LocalAddress(); }
  // The address of the page folder: "http://127.0.0.1:54321/resources/web/".
  std::string PageFolderAddress() const;

 private:
  PageServer(PageFiles files, std::unique_ptr<Listener> listener, FailureHandler onFailure);
  void Run();

  const PageFiles files_;
  const std::unique_ptr<Listener> listener_;
  const FailureHandler onFailure_;
  std::thread thread_;
};

// The page folder's path on the server: "/resources/web".
std::string PageMount();

}  // namespace tessivane::web
