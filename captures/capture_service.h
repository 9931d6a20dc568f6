#pragma once
// Answers the page's requests about captures (the request kinds "captures.*"; fields and replies
// in the README's "Capture files" and below). Nothing here runs on the caller's thread but taking
// the smaller requests apart: writes go to the capture writer's thread (a batch to append is read
// there too), reads and housekeeping to a small pool of workers, and each reply is given on the
// main context that was the thread default when the service was made, exactly once: JSON text,
// or an error whose message the page may show.
//
//   start      {platform, account, deviceUuid, deviceName, brokerUrl, topic, startedAt}
//              → {capture}
//   append     {capture, messages: [...]} → {saved, pending, unsaved, error?} once committed
//              or failed
//   end        {capture} → {saved, …}
//   status     {capture} → {capture|null (not being written), saved, …}
//   list       {} → {captures: [row…] newest first, budget, used}
//   info       {capture} → row + {firstAt, lastAt}
//   rename     {capture, name} → row
//   delete     {capture} → {} (to the trash)
//   setBudget  {budget} → {budget}
//   read       {capture, beforeSeq?, afterSeq?, from?, to?, filter?, limit?, newest?}
//              → {messages: [...], more}
//   count      {capture, from?, to?, filter?} → {count}
//   message    {capture, seq} → {message}
//   importFile {path} → {capture}

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/result.h"

namespace tessivane::captures {

class CaptureService {
 public:
  using Reply = std::function<void(Result<std::string>)>;

  // Captures live in `folder`; the storage budget is kept in `settingsFile`. Captures the program
  // left open when it died are closed, and half-done imports removed, on a worker at once.
  CaptureService(std::filesystem::path folder, std::filesystem::path settingsFile,
                 log::Logger& log);
  // Ends the capture being written (what is queued is committed first); replies not yet given
  // are dropped.
  ~CaptureService();
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;

  // `action` is the part of the request kind after "captures.", any but "append".
  void Handle(std::string_view action, const nlohmann::json& request, Reply reply);
  // An append request as the page sent it, JSON text: read on the writer thread in its turn, so
  // that the caller's thread spends nothing on a batch however large.
  void Append(std::string request, Reply reply);
  // Ends every capture being written (what is queued is committed first): the page that was
  // writing them is gone, and a new page starts captures of its own.
  void EndAll();

  static constexpr std::int64_t kDefaultBudget = std::int64_t{2} << 30;
  static constexpr std::int64_t kMinimumBudget = std::int64_t{64} << 20;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace tessivane::captures
