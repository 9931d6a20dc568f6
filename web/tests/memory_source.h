/*
 * Supplies both ends of the web pipeline for tests: a tree of files to serve, requests to send in
 * and a writer that keeps what comes out. The tree is a map from slash-separated paths without a
 * leading slash to entries, with "." as the root. Opened files refer back into that map, so the
 * source must outlive them. The recorder fixes status and headers at the first WriteHeader, while
 * its body goes on growing.
 */
#pragma once
// Test fixtures: a file source held in memory, like the packed tree (resident contents, no
// modification times), with entries that fail in chosen ways; and a response recorder.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/file_source.h"
#include "web/http.h"

namespace tessivane::web::testing {

// kRefused and kBroken make Open return an error and kThrows makes it throw. kUnlistable lets the
// directory open and fails only when it is listed.
enum class Trouble { kNone, kRefused, kBroken, kThrows, kUnlistable };

class MemorySource final : public FileSource {
 public:
  // Adds a file and the directories on its path.
  MemorySource& File(const std::string& path, std::string content,
                     Trouble trouble = Trouble::kNone) {
    AddParents(path);
    // Assigns, so adding a path a second time replaces its entry. Returning the source lets calls
    // be chained.
    entries_[path] = {std::move(content), false, trouble};
    return *this;
  }
  MemorySource& Directory(const std::string& path, Trouble trouble = Trouble::kNone) {
    AddParents(path);
    // Replaces an entry that AddParents made earlier, so a directory that already exists can still
    // be given a trouble.
    entries_[path] = {"", true, trouble};
    return *this;
  }

  Result<std::unique_ptr<OpenFile>> Open(std::string_view path) const override {
    const auto found = entries_.find(std::string(path));
    if (found == entries_.end()) {
      return Error("open " + std::string(path) + ": not found",
                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const Entry& entry = found->second;
    if (entry.trouble == Trouble::kRefused) {
      return Error("open: refused", std::make_error_code(std::errc::permission_denied));
    }
    if (entry.trouble == Trouble::kBroken)
      return Error("open: broken", std::make_error_code(std::errc::io_error));
    if (entry.trouble == Trouble::kThrows) throw std::runtime_error("source exploded");
    return std::unique_ptr<OpenFile>(new MemoryFile(*this, std::string(path), entry));
  }

 private:
  struct Entry {
    std::string content;
    bool isDir = false;
    Trouble trouble = Trouble::kNone;
  };

  class MemoryFile final : public OpenFile {
   public:
    MemoryFile(const MemorySource& source, std::string path, const Entry& entry)
        : source_(source), path_(std::move(path)), entry_(entry) {}

    Result<FileInfo> Stat() const override {
      FileInfo info;
      const std::size_t slash = path_.rfind('/');
      // The last path component: resources/web/index.html gives index.html, and the root stays
      // ".".
      info.name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
      info.size = static_cast<std::int64_t>(entry_.content.size());
      info.isDir = entry_.isDir;
      info.mode = entry_.isDir ? 0555 : 0444;
      return info;
    }
    Result<std::size_t> Read(std::span<char> buffer) override {
      if (entry_.isDir)
        return Error("read: is a directory", std::make_error_code(std::errc::is_a_directory));
      // The offset is clamped because string::copy throws when its start lies past the end. With 5
      // bytes and a buffer of 4, successive reads return 4, 1 and then 0, which marks the end.
      const std::size_t count = entry_.content.copy(buffer.data(), buffer.size(),
                                                    std::min(offset_, entry_.content.size()));
      offset_ += count;
      return count;
    }
    Status Seek(std::int64_t offset) override {
      offset_ = static_cast<std::size_t>(offset);
      return Status::Ok();
    }
    Result<std::vector<DirEntry>> ReadDir() override {
      if (entry_.trouble == Trouble::kUnlistable) return Error("readdirent: no listing for you");
      std::vector<DirEntry> entries;
      // The root has no prefix, since its children are stored as plain names; resources is
      // searched with "resources/".
      const std::string prefix = path_ == "." ? "" : path_ + "/";
      for (const auto& [name, entry] : source_.entries_) {
        if (name == "." || !name.starts_with(prefix)) continue;
        // Only direct children have no slash left. Under resources, the key resources/web leaves
        // "web" and is listed, while resources/web/index.html leaves "web/index.html" and is
        // skipped. The map's order makes the listing sorted.
        const std::string rest = name.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos)
          entries.push_back({rest, entry.isDir});
      }
      return entries;
    }
    std::optional<std::string_view> ResidentContent() const override {
      if (entry_.isDir) return std::nullopt;
      // A view into the source's own entry, not a copy: it is good only while that entry stays
      // unchanged.
      return std::string_view(entry_.content);
    }

   private:
    const MemorySource& source_;
    std::string path_;
    // std::map doesn't move its entries on insertion, so this reference survives files added
    // later.
    const Entry& entry_;
    std::size_t offset_ = 0;
  };

  // For a/b/c.txt this creates ".", a and a/b. ReadDir depends on it, as it lists only paths with
  // an entry of their own. try_emplace leaves existing entries alone, along with their trouble.
  void AddParents(const std::string& path) {
    entries_.try_emplace(".", Entry{"", true, Trouble::kNone});
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      entries_.try_emplace(path.substr(0, slash), Entry{"", true, Trouble::kNone});
    }
  }

  std::map<std::string, Entry> entries_;
};

// Records a response as a client would see it: the first status, the header fields at that
// moment, and the body. A HEAD request's body is dropped, as the connection drops it.
class ResponseRecorder final : public ResponseWriter {
 public:
  explicit ResponseRecorder(bool head = false) : head_(head) {}

  HeaderList& Header() override { return headers_; }
  void WriteHeader(int status) override {
    // Zero means no status yet; a later status is ignored, as the first one is already with the
    // client.
    if (status_ != 0) return;
    status_ = status;
    sentHeaders_ = headers_;
  }
  std::size_t Write(std::string_view bytes) override {
    // A body without a status implies 200, and this also takes the header snapshot.
    if (status_ == 0) WriteHeader(200);
    // Returns 0 for HEAD, so a caller that adds up the results counts no body bytes.
    if (head_) return 0;
    body_.append(bytes);
    return bytes.size();
  }

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  // The fields as they were when the status was written.
  std::string_view Sent(std::string_view name) const { return sentHeaders_.Get(name); }
  bool WasSent(std::string_view name) const { return sentHeaders_.Has(name); }

 private:
  bool head_;
  HeaderList headers_;
  HeaderList sentHeaders_;
  int status_ = 0;
  std::string body_;
};

// A request as the connection would hand it on.
inline Request MakeRequest(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = target;
  request.host = "127.0.0.1:52011";
  request.remoteAddress = "127.0.0.1:52012";
  // Splits at the first question mark: /x?a=1 gives path /x and query a=1. Without one, npos makes
  // substr take the whole target. Nothing is unescaped.
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  return request;
}

}  // namespace tessivane::web::testing
