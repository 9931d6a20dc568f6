/*
 * Turns the page's capture requests into calls on the writer, the folder and readers opened per
 * request, and their results into JSON text. The public class forwards to Core, shared so that
 * jobs and replies under way keep it alive. Start, end and status go to the writer at once; other
 * known actions run on a two-thread pool as member functions returning JSON or an error. Results
 * from the pool or the writer thread reach the main context through Answer. Close must run before
 * Core goes, since it stops both.
 */
#include "captures/capture_service.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>

#include "captures/capture_folder.h"
#include "captures/capture_reader.h"
#include "captures/capture_writer.h"
#include "captures/json_lines_import.h"
#include "captures/message_json.h"
#include "common/private_file.h"

namespace tessivane::captures {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Wall-clock milliseconds since the Unix epoch. The writer gets this function as its clock too, so
// a default startedAt and the writer's due times share one scale.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Request fields. Errors name the field, never its value.
Result<std::string> StringField(const json& request, const char* name) {
  // On JSON that is not an object, find gives end(), so such a request reads as one without the
  // field.
  auto found = request.find(name);
  if (found == request.end() || !found->is_string())
    return Error(std::string("the request has no string ") + name);
  return found->get<std::string>();
}

Result<std::optional<std::int64_t>> OptionalInteger(const json& request, const char* name) {
  auto found = request.find(name);
  if (found == request.end() || found->is_null()) return std::optional<std::int64_t>();
  if (!found->is_number_integer()) return Error(std::string(name) + " is not an integer");
  return std::optional<std::int64_t>(found->get<std::int64_t>());
}

Result<std::int64_t> IntegerField(const json& request, const char* name) {
  Result<std::optional<std::int64_t>> value = OptionalInteger(request, name);
  if (!value) return value.error();
  if (!*value) return Error(std::string("the request has no integer ") + name);
  return **value;
}

// Absent or null texts keep the header's defaults, so a start request may leave out any field; a
// field of the wrong type fails the whole request.
Result<CaptureHeader> HeaderFrom(const json& request) {
  CaptureHeader header;
  const std::pair<const char*, std::string*> texts[] = {
      {"platform", &header.platform},     {"account", &header.account},
      {"deviceUuid", &header.deviceUuid}, {"deviceName", &header.deviceName},
      {"brokerUrl", &header.brokerUrl},   {"topic", &header.topic}};
  for (const auto& [name, field] : texts) {
    auto found = request.find(name);
    if (found == request.end() || found->is_null()) continue;
    if (!found->is_string()) return Error(std::string(name) + " is not a string");
    *field = found->get<std::string>();
  }
  Result<std::optional<std::int64_t>> startedAt = OptionalInteger(request, "startedAt");
  if (!startedAt) return startedAt.error();
  // Without a startedAt the capture counts from the moment the request is handled.
  header.startedAt = startedAt->value_or(Now());
  return header;
}

// text wins over regex: {"text": "a", "regex": "b"} searches for "a" with the default kind. flags
// are read for a regex alone, and ignored when not a string.
Result<std::optional<FilterSpec>> FilterFrom(const json& request) {
  auto found = request.find("filter");
  if (found == request.end() || found->is_null()) return std::optional<FilterSpec>();
  if (!found->is_object()) return Error("filter is not an object");
  FilterSpec wanted;
  if (auto text = found->find("text"); text != found->end() && text->is_string()) {
    wanted.pattern = text->get<std::string>();
  } else if (auto regex = found->find("regex"); regex != found->end() && regex->is_string()) {
    wanted.kind = FilterSpec::Kind::kRegex;
    wanted.pattern = regex->get<std::string>();
    if (auto flags = found->find("flags"); flags != found->end() && flags->is_string())
      wanted.flags = flags->get<std::string>();
  } else {
    return Error("filter has neither text nor regex");
  }
  return std::optional<FilterSpec>(std::move(wanted));
}

Result<ReadQuery> QueryFrom(const json& request) {
  ReadQuery query;
  const std::pair<const char*, std::optional<std::int64_t>*> bounds[] = {
      {"beforeSeq", &query.beforeSeq},
      {"afterSeq", &query.afterSeq},
      {"from", &query.from},
      {"to", &query.to}};
  for (const auto& [name, field] : bounds) {
    Result<std::optional<std::int64_t>> value = OptionalInteger(request, name);
    if (!value) return value.error();
    *field = *value;
  }
  Result<std::optional<std::int64_t>> limit = OptionalInteger(request, "limit");
  if (!limit) return limit.error();
  // An absent or null limit keeps ReadQuery's default of 200.
  if (*limit) query.limit = **limit;
  query.newest = request.value("newest", false);
  Result<std::optional<FilterSpec>> filter = FilterFrom(request);
  if (!filter) return filter.error();
  query.filter = std::move(filter).value();
  return query;
}

// The writer's status for an id it is not writing has an empty capture, which becomes null here;
// the error key is there only when a save has failed or a batch was refused.
json StatusJson(const WriteStatus& status) {
  json reply = {{"capture", status.capture.empty() ? json(nullptr) : json(status.capture)},
                {"saved", status.saved},
                {"pending", status.pending},
                {"unsaved", status.unsaved}};
  if (status.error) reply["error"] = *status.error;
  return reply;
}

json EntryJson(const CaptureEntry& entry, std::span<const std::string> recording) {
  const CaptureHeader& h = entry.header;
  // The name shown is the one given by a rename, else the device name, else the device's uuid.
  const std::string& fallback = h.deviceName.empty() ? h.deviceUuid : h.deviceName;
  return {{"capture", entry.id},
          {"name", h.name.value_or(fallback)},
          {"deviceName", h.deviceName},
          {"deviceUuid", h.deviceUuid},
          {"platform", h.platform},
          {"account", h.account},
          {"brokerUrl", h.brokerUrl},
          {"topic", h.topic},
          {"startedAt", h.startedAt},
          {"endedAt", h.endedAt ? json(*h.endedAt) : json(nullptr)},
          {"count", entry.count},
          {"size", entry.size},
          {"recording", std::ranges::find(recording, entry.id) != recording.end()}};
}

// A bad pattern is the user's to fix, in the page's words.
Error ReadError(const ReadQuery& query, const Error& error) {
  // A primary code of 0 is SQLITE_OK: SQLite itself reported no failure, so with a regex filter
  // the error is put down to the pattern. An error such as SQLITE_IOERR passes through unchanged.
  if (query.filter && query.filter->kind == FilterSpec::Kind::kRegex && PrimaryCode(error) == 0)
    return Error("正则表达式无效：" + error.message());
  return error;
}

// An append request, {capture, messages: [...]}.
Result<CaptureWriter::Incoming> ReadAppendRequest(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next check covers both cases.
  const json request = json::parse(text, nullptr, false);
  if (!request.is_object()) return Error("the request is not a JSON object");
  Result<std::string> id = StringField(request, "capture");
  if (!id) return id.error();
  const auto messages = request.find("messages");
  if (messages == request.end()) return Error("the request has no messages");
  Result<std::vector<Message>> batch = MessagesFromJson(*messages);
  if (!batch) return batch.error();
  return CaptureWriter::Incoming{std::move(id).value(), std::move(batch).value()};
}

// A missing or malformed file, or one without an integer budget, gives the default of 2 GiB. A
// stored budget below the minimum is raised: 1000 becomes 67108864.
std::int64_t LoadBudget(const fs::path& file) {
  std::ifstream in(file);
  json settings = json::parse(in, nullptr, false);
  if (settings.is_object() && settings.contains("budget") && settings["budget"].is_number_integer())
    return std::max(settings["budget"].get<std::int64_t>(), CaptureService::kMinimumBudget);
  return CaptureService::kDefaultBudget;
}

// Writes the whole file anew with budget as its one key, so a second setting kept there would have
// to be written here too.
Status SaveBudget(const fs::path& file, std::int64_t budget) {
  Status saved = private_file::Replace(file, json{{"budget", budget}}.dump() + "\n");
  if (!saved) return saved.error().Wrap("cannot save the storage budget");
  return Status::Ok();
}

}  // namespace

// The service's state, shared with the work and the replies under way.
class CaptureService::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(fs::path folderPath, fs::path settings, log::Logger& log)
      : folder_(std::move(folderPath)),
        settingsFile_(std::move(settings)),
        log_(log),
        context_(g_main_context_ref_thread_default()),
        workers_(g_thread_pool_new(RunJob, nullptr, kWorkers, FALSE, nullptr)) {
    // The writer is made in the body because its options need the budget from the settings file.
    // From here on its thread is running.
    CaptureWriter::Options options;
    options.budget = LoadBudget(settingsFile_);
    writer_ = std::make_unique<CaptureWriter>(folder_, log_, options, Now);
  }

  // May run some time after Close, when the last queued reply lets go of the Core. The pool and
  // the writer are already gone by then.
  ~Core() { g_main_context_unref(context_); }

  // Waits for the work under way and ends the capture being written.
  void Close() {
    // The order matters. Clearing open_ first drops replies that finish from now on; freeing the
    // pool then runs the jobs still queued and waits for them; the writer goes last because those
    // jobs use it.
    open_ = false;
    g_thread_pool_free(workers_, FALSE, TRUE);
    writer_.reset();
  }

  void Tidy() {
    // A bare this is enough here: Close waits for queued jobs before the service lets go of the
    // Core.
    Post([this] {
      folder_.RemoveLeftoverParts();
      for (const std::string& id : folder_.CloseLeftOpen(log_))
        log_.Info("Closed the capture " + id + ", left open when the program ended");
    });
  }

  void Handle(std::string_view action, const json& request, Reply reply) {
    // Writes go to the writer in the order they came; everything else to the workers.
    if (action == "start") return Start(request, std::move(reply));
    if (action == "end") return End(request, std::move(reply));
    if (action == "status") return Report(request, std::move(reply));
    // A null Work marks an action missing from the table, "append" among them, since that has its
    // own entry point.
    const Work work = WorkFor(action);
    if (!work) return Refuse(reply, Error("unknown captures request"));
    // The request is copied, as the caller's reference need not outlive this call, and self keeps
    // the Core alive until the job has answered.
    Post([self = shared_from_this(), work, request, reply = std::move(reply)]() mutable {
      self->Answer(std::move(reply), (self.get()->*work)(request));
    });
  }

  void EndAll() { writer_->EndAll(); }

  // Read and written in order with the other writes, on the writer thread.
  void Append(std::string text, Reply reply) {
    // The reply is held by two callbacks, of which the writer calls one: the refusal when the text
    // cannot be read, otherwise the status. A batch for a capture that is not open takes the
    // second way, with an error in its status.
    writer_->Append(
        [text = std::move(text)] { return ReadAppendRequest(text); }, AnswerWithStatus(reply),
        [self = shared_from_this(), reply](const Error& refusal) { self->Answer(reply, refusal); });
  }

 private:
  static constexpr int kWorkers = 2;
  using Work = Result<json> (Core::*)(const json&);

  // Takes over the function that Post put on the heap and frees it after the run; the pool itself
  // carries bare pointers.
  static void RunJob(gpointer data, gpointer) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    (*job)();
  }

  void Post(std::function<void()> job) {
    g_thread_pool_push(workers_, new std::function<void()>(std::move(job)), nullptr);
  }

  static Work WorkFor(std::string_view action) {
    if (action == "list") return &Core::List;
    if (action == "info") return &Core::Info;
    if (action == "rename") return &Core::Rename;
    if (action == "delete") return &Core::Delete;
    if (action == "setBudget") return &Core::SetBudget;
    if (action == "read") return &Core::Read;
    if (action == "count") return &Core::Count;
    if (action == "message") return &Core::OneMessage;
    if (action == "importFile") return &Core::ImportFile;
    return nullptr;
  }

  // Gives a reply on the service's main context, unless the service is closed by then.
  void Answer(Reply reply, Result<json> result) {
    // What the main context needs to deliver one reply. The core reference keeps open_ readable
    // even after the service is destroyed.
    struct Pending {
      std::shared_ptr<Core> core;
      Reply reply;
      Result<std::string> text;
    };
    // The JSON is made into text on the calling thread, so the main context just hands it over.
    // Invalid UTF-8, which would make dump throw, is replaced with U+FFFD.
    Result<std::string> text =
        result ? Result<std::string>(result->dump(-1, ' ', false, json::error_handler_t::replace))
               : Result<std::string>(result.error());
    if (!result) log_.Warning("A captures request failed: " + result.error().message());
    auto* pending = new Pending{shared_from_this(), std::move(reply), std::move(text)};
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // Takes ownership back, so the reply is freed whether it is given or dropped.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          // Tested at delivery rather than when queued, so that a reply already waiting when Close
          // runs is dropped too.
          if (pending->core->open_) pending->reply(std::move(pending->text));
          return G_SOURCE_REMOVE;
        },
        pending, nullptr);
  }

  // Replies directly, before Handle returns, so it belongs on the caller's thread; workers and the
  // writer thread go through Answer.
  void Refuse(const Reply& reply, const Error& error) {
    log_.Warning("Refused a captures request: " + error.message());
    reply(error);
  }

  // Wraps a reply for the writer, which calls it on its own thread. A failed save still arrives as
  // a JSON reply, with its error field set, not as an error Result.
  CaptureWriter::Done AnswerWithStatus(Reply reply) {
    return [self = shared_from_this(), reply = std::move(reply)](const WriteStatus& status) {
      self->Answer(reply, StatusJson(status));
    };
  }

  // Replies at once, as the writer makes the id on this thread and creates the file later, with
  // the first batch. A folder that cannot be written shows in the append and status replies
  // instead.
  void Start(const json& request, Reply reply) {
    Result<CaptureHeader> header = HeaderFrom(request);
    if (!header) return Refuse(reply, header.error());
    reply(json{{"capture", writer_->Start(std::move(header).value())}}.dump());
  }

  void End(const json& request, Reply reply) {
    Result<std::string> id = StringField(request, "capture");
    if (!id) return Refuse(reply, id.error());
    writer_->End(*id, AnswerWithStatus(std::move(reply)));
  }

  // Answered in place from the writer's counters. A batch still in the command queue is not yet in
  // pending; the writer adds it when it gets there.
  void Report(const json& request, Reply reply) {
    Result<std::string> id = StringField(request, "capture");
    if (!id) return Refuse(reply, id.error());
    reply(StatusJson(writer_->Status(*id)).dump());
  }

  Result<CaptureEntry> EntryOf(const json& request) {
    Result<std::string> id = StringField(request, "capture");
    if (!id) return id.error();
    return folder_.Read(*id);
  }

  Result<json> List(const json&) {
    // Taken once before the loop, so that all rows are judged by the same set of recordings.
    const std::vector<std::string> recording = writer_->Recording();
    json rows = json::array();
    std::int64_t used = 0;
    for (const CaptureEntry& entry : folder_.List(log_)) {
      rows.push_back(EntryJson(entry, recording));
      used += entry.size;
    }
    return json{{"captures", std::move(rows)}, {"budget", writer_->budget()}, {"used", used}};
  }

  // Adds to the list's row the times of the first and last message, which need the capture file
  // opened; a missing time is sent as null, not left out.
  Result<json> Info(const json& request) {
    Result<CaptureEntry> entry = EntryOf(request);
    if (!entry) return entry.error();
    Result<CaptureReader> reader = CaptureReader::Open(*folder_.FileOf(entry->id));
    if (!reader) return reader.error();
    Result<TimeSpan> span = reader->Span();
    if (!span) return span.error();
    json row = EntryJson(*entry, writer_->Recording());
    row["firstAt"] = span->first ? json(*span->first) : json(nullptr);
    row["lastAt"] = span->last ? json(*span->last) : json(nullptr);
    return row;
  }

  Result<json> Rename(const json& request) {
    Result<std::string> id = StringField(request, "capture");
    Result<std::string> name = StringField(request, "name");
    if (!id) return id.error();
    if (!name) return name.error();
    // size() counts bytes. A Chinese character takes three in UTF-8, so 66 of them (198) pass and
    // 67 (201) do not.
    if (name->empty() || name->size() > 200) return Error("名称须为 1 到 200 字节");
    if (Status renamed = folder_.Rename(*id, *name); !renamed) return renamed.error();
    // The same request serves Info, which reads its capture field and ignores name.
    return Info(request);
  }

  Result<json> Delete(const json& request) {
    Result<std::string> id = StringField(request, "capture");
    if (!id) return id.error();
    // An id stays in this list until the writer has carried out its end, so a capture whose end is
    // still queued is refused as well.
    const std::vector<std::string> recording = writer_->Recording();
    if (std::ranges::find(recording, *id) != recording.end())
      return Error("正在记录的会话不能删除");
    if (Status trashed = folder_.Trash(*id); !trashed) return trashed.error();
    return json::object();
  }

  Result<json> SetBudget(const json& request) {
    Result<std::int64_t> budget = IntegerField(request, "budget");
    if (!budget) return budget.error();
    if (*budget < kMinimumBudget) return Error("存储上限不能小于 64 MB");
    // Saved before it is applied: if the file cannot be written, the writer keeps the old budget
    // and still agrees with the settings.
    if (Status saved = SaveBudget(settingsFile_, *budget); !saved) return saved.error();
    writer_->SetBudget(*budget);
    return json{{"budget", *budget}};
  }

  // Opens a new connection for each request, so the two workers share no reader.
  Result<CaptureReader> ReaderOf(const json& request) {
    Result<std::string> id = StringField(request, "capture");
    if (!id) return id.error();
    Result<fs::path> file = folder_.FileOf(*id);
    if (!file) return file.error();
    return CaptureReader::Open(*file);
  }

  Result<json> Read(const json& request) {
    Result<ReadQuery> query = QueryFrom(request);
    if (!query) return query.error();
    Result<CaptureReader> reader = ReaderOf(request);
    if (!reader) return reader.error();
    Result<MessagePage> page = reader->Read(*query);
    // Just the query's own errors are reworded; a failure to open the file is returned as it is,
    // since the pattern plays no part in it.
    if (!page) return ReadError(*query, page.error());
    json messages = json::array();
    for (const Message& message : page->messages) messages.push_back(MessageToJson(message));
    return json{{"messages", std::move(messages)}, {"more", page->more}};
  }

  Result<json> Count(const json& request) {
    Result<ReadQuery> query = QueryFrom(request);
    if (!query) return query.error();
    Result<CaptureReader> reader = ReaderOf(request);
    if (!reader) return reader.error();
    Result<std::int64_t> count = reader->Count(*query);
    if (!count) return ReadError(*query, count.error());
    return json{{"count", *count}};
  }

  Result<json> OneMessage(const json& request) {
    Result<std::int64_t> seq = IntegerField(request, "seq");
    if (!seq) return seq.error();
    Result<CaptureReader> reader = ReaderOf(request);
    if (!reader) return reader.error();
    Result<std::optional<Message>> message = reader->Get(*seq);
    if (!message) return message.error();
    // The read succeeded but found no row: an empty optional inside a good Result, made an error
    // for the page.
    if (!*message) return Error("there is no such message");
    return json{{"message", MessageToJson(**message)}};
  }

  // The import runs to its end within this call and keeps one of the two workers busy meanwhile.
  Result<json> ImportFile(const json& request) {
    Result<std::string> path = StringField(request, "path");
    if (!path) return path.error();
    Result<std::string> id = ImportJsonLines(folder_, *path);
    if (!id) return id.error();
    return json{{"capture", *id}};
  }

  CaptureFolder folder_;
  fs::path settingsFile_;
  log::Logger& log_;
  GMainContext* context_;
  // Atomic because replies on the main context and Close may touch it from different threads.
  std::atomic<bool> open_{true};
  // Freed in Close; nothing may be posted after that.
  GThreadPool* workers_;
  // Called from workers and the caller's thread alike; its public methods take its lock
  // themselves.
  std::unique_ptr<CaptureWriter> writer_;
};

CaptureService::CaptureService(fs::path folder, fs::path settingsFile, log::Logger& log)
    : core_(std::make_shared<Core>(std::move(folder), std::move(settingsFile), log)) {
  // Queued ahead of any request, though with two workers a request may run beside it.
  core_->Tidy();
}

// Blocks until queued jobs and the writer's last commits are done.
CaptureService::~CaptureService() { core_->Close(); }

void CaptureService::Handle(std::string_view action, const json& request, Reply reply) {
  core_->Handle(action, request, std::move(reply));
}

void CaptureService::Append(std::string request, Reply reply) {
  core_->Append(std::move(request), std::move(reply));
}

void CaptureService::EndAll() { core_->EndAll(); }

}  // namespace tessivane::captures
