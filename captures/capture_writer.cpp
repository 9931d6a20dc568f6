#include "captures/capture_writer.h"

#include <algorithm>
#include <cerrno>

namespace tessivane::captures {
namespace {

// What a batch weighs in the queue.
std::size_t BatchBytes(const std::vector<Message>& messages) {
  std::size_t bytes = 0;
  for (const Message& message : messages)
    bytes += message.body.size() + message.headers.size() + message.destination.size() + 64;
  return bytes;
}

}  // namespace

std::string SaveFailureReason(const Error& error) {
  switch (PrimaryCode(error)) {
    case SQLITE_FULL: return "磁盘空间不足";
    case SQLITE_IOERR: return "无法写入磁盘（" + error.message() + "）";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return "文件夹无法写入（" + error.message() + "）";
    default: break;
  }
  const std::error_code code = error.code();
  if (code == std::errc::no_space_on_device || code == std::errc::file_too_large)
    return "磁盘空间不足";
  if (code == std::errc::permission_denied || code == std::errc::read_only_file_system)
    return "文件夹无法写入（" + error.message() + "）";
  return error.message();
}

CaptureWriter::CaptureWriter(CaptureFolder folder, log::Logger& log, Options options, Clock clock)
    : folder_(std::move(folder)),
      log_(log),
      options_(options),
      clock_(std::move(clock)),
      thread_([this] { Run(); }) {}

CaptureWriter::~CaptureWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::string CaptureWriter::Start(CaptureHeader header) {
  const std::string id = folder_.NewId(header.startedAt);
  Enqueue({.kind = Command::Kind::kStart, .id = id, .header = std::move(header), .batch = {}});
  return id;
}

void CaptureWriter::Append(const std::string& id, std::vector<Message> messages, Done done) {
  const std::size_t bytes = BatchBytes(messages);
  Enqueue({.kind = Command::Kind::kAppend,
           .id = id,
           .header = {},
           .batch = {std::move(messages), bytes, std::move(done)}});
}

void CaptureWriter::Append(Read read, Done done, Refused refused) {
  Enqueue({.kind = Command::Kind::kAppend,
           .id = {},
           .header = {},
           .batch = {{}, 0, std::move(done)},
           .read = std::move(read),
           .refused = std::move(refused)});
}

void CaptureWriter::End(const std::string& id, Done done) {
  Enqueue({.kind = Command::Kind::kEnd, .id = id, .header = {}, .batch = {{}, 0, std::move(done)}});
}

void CaptureWriter::SetBudget(std::int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    options_.budget = bytes;
    budgetChanged_ = true;
  }
  wake_.notify_one();
}

std::int64_t CaptureWriter::budget() const {
  std::lock_guard lock(mutex_);
  return options_.budget;
}

WriteStatus CaptureWriter::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void CaptureWriter::Enqueue(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake_.notify_one();
}

void CaptureWriter::Run() {
  for (;;) {
    std::deque<Command> commands;
    bool stopping;
    {
      std::unique_lock lock(mutex_);
      auto due = [this] {
        std::int64_t at = INT64_MAX;
        if (!held_.empty()) at = std::min(at, retryAt_);
        if (checkpointAt_ != 0) at = std::min(at, checkpointAt_);
        if (header_) at = std::min(at, budgetAt_);
        return at;
      };
      for (;;) {
        if (stopping_ || !commands_.empty() || budgetChanged_) break;
        const std::int64_t wait = due() - clock_();
        if (wait <= 0) break;
        wake_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(wait, 60000)));
      }
      commands.swap(commands_);
      stopping = stopping_;
    }
    for (Command& command : commands) Execute(command);
    Flush(false);
    Maintain();
    if (stopping) {
      EndCurrent(nullptr);
      return;
    }
  }
}

void CaptureWriter::Execute(Command& command) {
  switch (command.kind) {
    case Command::Kind::kStart: {
      EndCurrent(nullptr);
      id_ = command.id;
      header_ = std::move(command.header);
      std::lock_guard lock(mutex_);
      status_ = WriteStatus();
      status_.capture = id_;
      return;
    }
    case Command::Kind::kAppend: {
      if (command.read) {
        Result<Incoming> incoming = command.read();
        if (!incoming) return command.refused(incoming.error());
        command.id = std::move(incoming->id);
        command.batch.bytes = BatchBytes(incoming->messages);
        command.batch.messages = std::move(incoming->messages);
      }
      if (!header_ || command.id != id_) {
        WriteStatus refused;
        refused.error = "the capture is not being written";
        if (command.batch.done) command.batch.done(refused);
        return;
      }
      {
        std::lock_guard lock(mutex_);
        status_.pending += static_cast<std::int64_t>(command.batch.messages.size());
      }
      heldBytes_ += command.batch.bytes;
      held_.push_back(std::move(command.batch));
      TrimHeld();
      return;
    }
    case Command::Kind::kEnd: {
      if (header_ && command.id == id_) return EndCurrent(command.batch.done);
      if (command.batch.done) command.batch.done(Status());
      return;
    }
  }
}

// Commits everything held, unless the last failure is too recent (then the batches that arrived
// since are told the standing error). A final attempt is made whatever the time.
void CaptureWriter::Flush(bool finalAttempt) {
  if (held_.empty()) return;
  if (!finalAttempt && clock_() < retryAt_) return ReplyHeld();
  const tessivane::Status written = WriteHeld();
  {
    std::lock_guard lock(mutex_);
    if (written) {
      status_.saved = file_->lastSeq();
      status_.pending = 0;
      status_.error.reset();
    } else {
      status_.error = SaveFailureReason(written.error());
    }
  }
  if (written) {
    const WriteStatus status = Status();
    for (Batch& batch : held_)
      if (batch.done && !batch.replied) batch.done(status);
    held_.clear();
    heldBytes_ = 0;
    retryAt_ = 0;
    if (checkpointAt_ == 0) checkpointAt_ = clock_() + options_.checkpointInterval.count();
    return;
  }
  log_.Warning("Could not save the capture: " + written.error().message());
  retryAt_ = clock_() + options_.retryInterval.count();
  ReplyHeld();
}

tessivane::Status CaptureWriter::WriteHeld() {
  if (!file_) {
    if (tessivane::Status made = folder_.Ensure(); !made) return made;
    Result<std::filesystem::path> path = folder_.FileOf(id_);
    if (!path) return path.error();
    std::error_code ignored;
    Result<CaptureFile> file = std::filesystem::exists(*path, ignored)
                                   ? CaptureFile::Open(*path)
                                   : CaptureFile::Create(*path, *header_);
    if (!file) return file.error();
    file_.emplace(std::move(file).value());
  }
  std::vector<std::span<const Message>> batches;
  batches.reserve(held_.size());
  for (const Batch& batch : held_) batches.emplace_back(batch.messages);
  return file_->Append(batches);
}

// Tells each held batch not yet told that it is not saved yet.
void CaptureWriter::ReplyHeld() {
  const WriteStatus status = Status();
  for (Batch& batch : held_) {
    if (batch.replied) continue;
    batch.replied = true;
    if (batch.done) batch.done(status);
  }
}

// While failing, the queue is bounded: the oldest batches go and are counted as unsaved.
void CaptureWriter::TrimHeld() {
  while (heldBytes_ > options_.maxHeldBytes && held_.size() > 1) {
    Batch& oldest = held_.front();
    const auto lost = static_cast<std::int64_t>(oldest.messages.size());
    {
      std::lock_guard lock(mutex_);
      status_.unsaved += lost;
      status_.pending -= lost;
    }
    if (!oldest.replied && oldest.done) oldest.done(Status());
    heldBytes_ -= oldest.bytes;
    held_.pop_front();
  }
}

void CaptureWriter::EndCurrent(const Done& done) {
  if (!header_) {
    if (done) done(Status());
    return;
  }
  Flush(true);
  if (!held_.empty()) {
    std::int64_t lost = 0;
    for (const Batch& batch : held_) lost += static_cast<std::int64_t>(batch.messages.size());
    log_.Warning("A capture ended with " + std::to_string(lost) + " messages not saved");
    std::lock_guard lock(mutex_);
    status_.unsaved += lost;
    status_.pending -= lost;
  }
  if (file_) {
    if (tessivane::Status ended = file_->End(clock_()); !ended)
      log_.Warning("Could not close the capture: " + ended.error().message());
    if (tessivane::Status folded = file_->Checkpoint(); !folded)
      log_.Warning("Could not checkpoint the capture: " + folded.error().message());
  }
  const WriteStatus status = Status();
  {
    std::lock_guard lock(mutex_);
    status_.capture.clear();
  }
  if (done) done(status);
  file_.reset();
  header_.reset();
  id_.clear();
  held_.clear();
  heldBytes_ = 0;
  retryAt_ = checkpointAt_ = 0;
}

void CaptureWriter::Maintain() {
  const std::int64_t now = clock_();
  if (file_ && checkpointAt_ != 0 && now >= checkpointAt_) {
    if (tessivane::Status folded = file_->Checkpoint(); !folded)
      log_.Warning("Could not checkpoint the capture: " + folded.error().message());
    checkpointAt_ = 0;
  }
  bool changed;
  std::int64_t budget;
  {
    std::lock_guard lock(mutex_);
    changed = std::exchange(budgetChanged_, false);
    budget = options_.budget;
  }
  if (!changed && (!header_ || now < budgetAt_)) return;
  budgetAt_ = now + options_.budgetInterval.count();
  for (const std::string& id : folder_.Evict(budget, id_, log_))
    log_.Info("Deleted the capture " + id + " to stay within the storage budget");
}

}  // namespace tessivane::captures
