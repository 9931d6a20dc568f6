/*
 * Answers the page's four requests for saving a file in pieces. Begin asks where to save, creates
 * a part file and returns an id; Write, Finish and Abort find the file by that id in files_. An
 * entry lives there from Begin until it is finished, aborted or fails to be written. Taking it out
 * without a commit destroys the part file, which removes its temporary file.
 */
#include "shell/piecewise_save.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "shell/downloads.h"
#include "shell/page_contract.h"

namespace tessivane::shell {
namespace {

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

const std::string* StringField(const nlohmann::json& request, const char* name) {
  const auto field = request.find(name);
  return field != request.end() && field->is_string() ? &field->get_ref<const std::string&>()
                                                      : nullptr;
}

}  // namespace

Result<std::string> DecodeBase64(const std::string& text) {
  // At most two "=" at the end count as padding: "QQ==" has two, and only "QQ" is checked below.
  // An "=" anywhere else makes the text invalid.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') padding++;
  bool valid = text.size() % 4 == 0;
  // Checked by hand because GLib's decoder skips characters it does not know instead of failing.
  for (std::size_t i = 0; valid && i < text.size() - padding; i++) valid = IsBase64Character(text[i]);
  if (!valid) return Error("a piece is not Base64 text");
  if (text.empty()) return std::string();
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// The handlers keep a pointer to this object, so it must outlive them. An entry already in the map
// for one of these kinds is replaced.
void PiecewiseSaves::AddTo(PageRequestHandlers& handlers) {
  const auto add = [&](std::string_view kind, void (PiecewiseSaves::*answer)(const nlohmann::json&, PageReply)) {
    handlers[std::string(kind)] = [this, answer](const nlohmann::json& request, PageReply reply) {
      (this->*answer)(request, std::move(reply));
    };
  };
  add(contract::kDownloadBegin, &PiecewiseSaves::Begin);
  add(contract::kDownloadWrite, &PiecewiseSaves::Write);
  add(contract::kDownloadFinish, &PiecewiseSaves::Finish);
  add(contract::kDownloadAbort, &PiecewiseSaves::Abort);
}

void PiecewiseSaves::Begin(const nlohmann::json& request, PageReply reply) {
  const std::string* name = StringField(request, "name");
  if (name == nullptr) return reply(Error("a file to save has no name"));
  if (Status named = CheckFileName(*name); !named) return reply(named.error());
  // The page is answered only once a place has been chosen, so this object must still exist then.
  // An empty path means the user cancelled.
  chooseFile_(*name, [this, reply = std::move(reply)](std::string chosen) {
    if (chosen.empty()) return reply(nlohmann::json{{"cancelled", true}}.dump());
    Result<PartFile> file = PartFile::Create(std::move(chosen));
    if (!file) return reply(file.error());
    // The counter moves on with each file, so a late request for a finished one finds nothing
    // rather than another file. The id is sent as a string because FileOf accepts only a string.
    const std::string id = std::to_string(nextId_++);
    files_.emplace(id, std::move(file).value());
    reply(nlohmann::json{{"file", id}}.dump());
  });
}

// Gives an iterator rather than the file, so that callers can also erase the entry.
Result<std::map<std::string, PartFile>::iterator> PiecewiseSaves::FileOf(
    const nlohmann::json& request) {
  const std::string* id = StringField(request, "file");
  if (id == nullptr) return Error("a request about a file being saved names no file");
  auto file = files_.find(*id);
  if (file == files_.end()) return Error("no file is being saved under " + *id);
  return file;
}

void PiecewiseSaves::Write(const nlohmann::json& request, PageReply reply) {
  auto file = FileOf(request);
  if (!file) return reply(file.error());
  const std::string* text = StringField(request, "text");
  const std::string* base64 = StringField(request, "base64");
  // The comparison is true when both fields are missing and when both are there, so exactly one
  // must be given.
  if ((text == nullptr) == (base64 == nullptr)) {
    return reply(Error("a piece is either text or base64"));
  }
  Result<std::string> bytes = text != nullptr ? Result<std::string>(*text) : DecodeBase64(*base64);
  // A piece that cannot be decoded leaves the file as it was, and the page may send it again or
  // abort.
  if (!bytes) return reply(bytes.error());
  PartFile& part = (*file)->second;
  if (Status written = part.Append(*bytes); !written) {
    // Append has already discarded the file; erasing the entry makes later requests for this id
    // fail as unknown.
    files_.erase(*file);
    return reply(written.error());
  }
  // The total so far, not the size of this piece: after pieces of 3 and 4 bytes the page is told
  // 3, then 7.
  reply(nlohmann::json{{"written", part.size()}}.dump());
}

void PiecewiseSaves::Finish(const nlohmann::json& request, PageReply reply) {
  auto file = FileOf(request);
  if (!file) return reply(file.error());
  // Taken out of the map before the commit, so the id is gone whatever the outcome and a failed
  // save has to start again with Begin.
  PartFile part = std::move((*file)->second);
  files_.erase(*file);
  if (Status committed = part.Commit(); !committed) return reply(committed.error());
  reply(nlohmann::json{{"outcome", "saved"}}.dump());
}

void PiecewiseSaves::Abort(const nlohmann::json& request, PageReply reply) {
  auto file = FileOf(request);
  if (!file) return reply(file.error());
  files_.erase(*file);  // the part file removes itself
  reply(nlohmann::json::object().dump());
}

}  // namespace tessivane::shell
