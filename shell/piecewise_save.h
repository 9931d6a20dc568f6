#pragma once
// Files the page writes a piece at a time: an export of a whole capture is encoded a page of
// messages at a time, and each piece goes straight to the file, so neither the page nor the
// program ever holds the whole file. The page's requests:
//   "download.begin"  {"name"}                 → the save dialog; {"file": ID} or {"cancelled": true}
//   "download.write"  {"file", "text"|"base64"} → the piece appended; {"written": bytes so far}
//   "download.finish" {"file"}                 → the file moved onto the chosen name; {"outcome": "saved"}
//   "download.abort"  {"file"}                 → the unfinished file removed; {}
// A failed write ends the file (its temporary file removed) and says why ("磁盘空间不足" when the
// disk is full); files still open when the program ends are removed too.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/part_file.h"
#include "shell/shell.h"

namespace tessivane::shell {

// The files being written, by the ID the page knows them by. `chooseFile` asks the user where to
// save a file offered under a name and answers with the path, or "" when the user cancelled.
class PiecewiseSaves {
 public:
  using ChooseFile =
      std::function<void(const std::string& name, std::function<void(std::string chosen)> answer)>;
  explicit PiecewiseSaves(ChooseFile chooseFile) : chooseFile_(std::move(chooseFile)) {}

  // Adds the four request kinds above to `handlers`, answered by this object, which must outlive them.
  void AddTo(PageRequestHandlers& handlers);

  void Begin(const nlohmann::json& request, PageReply reply);
  void Write(const nlohmann::json& request, PageReply reply);
  void Finish(const nlohmann::json& request, PageReply reply);
  void Abort(const nlohmann::json& request, PageReply reply);

 private:
  // The open file a request names, or why there is none.
  Result<std::map<std::string, PartFile>::iterator> FileOf(const nlohmann::json& request);

  ChooseFile chooseFile_;
  std::map<std::string, PartFile> files_;
  std::uint64_t nextId_ = 1;
};

// The bytes of standard Base64 text (padding required), or why it is not Base64.
Result<std::string> DecodeBase64(const std::string& text);

}  // namespace tessivane::shell
