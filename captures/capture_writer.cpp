/*
 * Saves captures on one thread fed by a queue of commands. Public methods change the shared queue,
 * statuses and options under mutex_ and wake the thread; Run takes the whole queue and works
 * through it without the lock, so callers do not wait for the disk. A batch passes through Hold
 * into its capture's held list, and Flush writes all held batches in one go. open_ belongs to the
 * writer thread and needs no lock, while statuses_ is its public counterpart. A batch that cannot
 * be saved stays held and is tried again after an interval.
 */
#include "captures/capture_writer.h"

#include <algorithm>
#include <cerrno>

namespace tessivane::captures {
namespace {

// What a batch weighs in the queue.
std::size_t BatchBytes(const std::vector<Message>& messages) {
  std::size_t bytes = 0;
  // The flat 64 gives small messages a weight too: a body of 100, headers of 20 and a destination
  // of 16 bytes count as 200.
  for (const Message& message : messages)
    bytes += message.body.size() + message.headers.size() + message.destination.size() + 64;
  return bytes;
}

}  // namespace

// Words for the page, sought first by SQLite's primary code, then by system error code for
// failures outside SQLite. Whatever matches neither keeps its own message.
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

// Run starts while the constructor is still at work, so thread_ has to be declared after the
// members Run uses.
CaptureWriter::CaptureWriter(CaptureFolder folder, log::Logger& log, Options options, Clock clock)
    : folder_(std::move(folder)),
      log_(log),
      options_(options),
      clock_(std::move(clock)),
      thread_([this] { Run(); }) {}

CaptureWriter::~CaptureWriter() {
  {
    // Set under the lock, or the thread could test the flag just before, go to sleep and miss the
    // wake-up. The join then lasts until queued commands are done and open captures ended.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::string CaptureWriter::Start(CaptureHeader header) {
  // The id is made outside the lock (it looks at the folder) and taken only if no open capture
  // has it yet.
  std::string id;
  // A new capture has no file until its first write, so the folder alone cannot show that an id is
  // taken; inserting into statuses_ claims it. The entry is there before the start command is
  // queued, so status calls find it at once.
  for (bool taken = false; !taken;) {
    id = folder_.NewId(header.startedAt);
    std::lock_guard lock(mutex_);
    const auto [status, added] = statuses_.try_emplace(id);
    if (added) status->second.capture = id;
    taken = added;
  }
  Enqueue({.kind = Command::Kind::kStart, .id = id, .header = std::move(header)});
  return id;
}

void CaptureWriter::Append(const std::string& id, std::vector<Message> messages, Done done) {
  // Weighed before the move below empties the vector.
  const std::size_t bytes = BatchBytes(messages);
  Enqueue({.kind = Command::Kind::kAppend,
           .id = id,
           .batch = {std::move(messages), bytes, std::move(done)}});
}

// The id and the weight are unknown until the text is read; Hold fills both in on the writer
// thread.
void CaptureWriter::Append(Read read, Done done, Refused refused) {
  Enqueue({.kind = Command::Kind::kAppend,
           .batch = {{}, 0, std::move(done)},
           .read = std::move(read),
           .refused = std::move(refused)});
}

void CaptureWriter::End(const std::string& id, Done done) {
  Enqueue({.kind = Command::Kind::kEnd, .id = id, .batch = {{}, 0, std::move(done)}});
}

// Takes its turn in the queue, so captures started after this call are left alone.
void CaptureWriter::EndAll() { Enqueue({.kind = Command::Kind::kEndAll}); }

void CaptureWriter::SetBudget(std::int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    options_.budget = bytes;
    // Makes Maintain apply the new budget at once, even with no capture open.
    budgetChanged_ = true;
  }
  wake_.notify_one();
}

std::int64_t CaptureWriter::budget() const {
  std::lock_guard lock(mutex_);
  return options_.budget;
}

WriteStatus CaptureWriter::Status(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = statuses_.find(id);
  return found == statuses_.end() ? WriteStatus() : found->second;
}

std::vector<std::string> CaptureWriter::Recording() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, status] : statuses_) ids.push_back(id);
  return ids;
}

template <typename Change>
WriteStatus CaptureWriter::UpdateStatus(const std::string& id, Change change) {
  // change runs under the lock, so it must not call anything that takes mutex_. The copy returned
  // lets callbacks be called after the lock is released.
  std::lock_guard lock(mutex_);
  WriteStatus& status = statuses_[id];  // there from the capture's start to its end
  change(status);
  return status;
}

void CaptureWriter::Enqueue(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake_.notify_one();
}

// Each round takes all waiting commands, executes them and then flushes, so batches that arrived
// together go into one write. Upkeep comes last.
void CaptureWriter::Run() {
  for (;;) {
    std::deque<Command> commands;
    bool stopping;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_ || !commands_.empty() || budgetChanged_) break;
        const std::int64_t wait = NextDue() - clock_();
        if (wait <= 0) break;
        // The cap limits how long a change of the wall clock can mislead the wait. It also keeps
        // the INT64_MAX of an idle writer from overflowing when turned into nanoseconds.
        wake_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(wait, 60000)));
      }
      commands.swap(commands_);
      // Read under the same lock as the swap, so commands queued before the stop are part of this
      // last round.
      stopping = stopping_;
    }
    for (Command& command : commands) Execute(command);
    for (auto& [id, capture] : open_) Flush(capture, false);
    Maintain();
    if (stopping) {
      while (!open_.empty()) EndCapture(open_.begin(), nullptr);
      return;
    }
  }
}

// When the next retry, checkpoint or budget check is due, with no command to wake the thread.
std::int64_t CaptureWriter::NextDue() const {
  // Held batches outlive a round only after a failed write, so retryAt is set for them; a
  // checkpointAt of 0 means none is due. With a retry at 5000 and a checkpoint at 3000 the result
  // is 3000.
  std::int64_t at = INT64_MAX;
  for (const auto& [id, capture] : open_) {
    if (!capture.held.empty()) at = std::min(at, capture.retryAt);
    if (capture.checkpointAt != 0) at = std::min(at, capture.checkpointAt);
  }
  if (!open_.empty()) at = std::min(at, budgetAt_);
  return at;
}

void CaptureWriter::Execute(Command& command) {
  switch (command.kind) {
    case Command::Kind::kStart:
      // No file is made yet, so a capture that ends without messages leaves none behind.
      open_.try_emplace(command.id, Open{.id = command.id, .header = std::move(command.header)});
      return;
    case Command::Kind::kAppend: return Hold(command);
    case Command::Kind::kEnd: {
      const auto capture = open_.find(command.id);
      if (capture != open_.end()) return EndCapture(capture, command.batch.done);
      // Already ended or unknown: the caller still gets its one reply, with an empty status.
      if (command.batch.done) command.batch.done(Status(command.id));
      return;
    }
    case Command::Kind::kEndAll:
      while (!open_.empty()) EndCapture(open_.begin(), nullptr);
      return;
  }
}

// Queues a batch on its capture (reading it first when it came as text).
void CaptureWriter::Hold(Command& command) {
  if (command.read) {
    Result<Incoming> incoming = command.read();
    if (!incoming) return command.refused(incoming.error());
    command.id = std::move(incoming->id);
    command.batch.bytes = BatchBytes(incoming->messages);
    command.batch.messages = std::move(incoming->messages);
  }
  const auto found = open_.find(command.id);
  // Answered at once and not counted, as there is no open capture to hold the batch.
  if (found == open_.end()) {
    WriteStatus refused;
    refused.error = "the capture is not being written";
    if (command.batch.done) command.batch.done(refused);
    return;
  }
  Open& capture = found->second;
  const auto count = static_cast<std::int64_t>(command.batch.messages.size());
  UpdateStatus(capture.id, [count](WriteStatus& status) { status.pending += count; });
  capture.heldBytes += command.batch.bytes;
  capture.held.push_back(std::move(command.batch));
  TrimHeld(capture);
}

// Commits everything the capture holds, unless its last failure is too recent (then the batches
// that arrived since are told the standing error). A final attempt is made whatever the time.
void CaptureWriter::Flush(Open& capture, bool finalAttempt) {
  if (capture.held.empty()) return;
  // retryAt is 0 after a success, so this turns back just the captures that are failing.
  if (!finalAttempt && clock_() < capture.retryAt) return ReplyHeld(capture);
  const tessivane::Status written = WriteHeld(capture);
  const WriteStatus status = UpdateStatus(capture.id, [&](WriteStatus& status) {
    if (!written) {
      status.error = SaveFailureReason(written.error());
      return;
    }
    status.saved = capture.file->lastSeq();
    status.pending = 0;
    status.error.reset();
  });
  if (written) {
    // Batches told of an earlier failure are not answered twice; the page sees them saved in a
    // later status.
    for (Batch& batch : capture.held)
      if (batch.done && !batch.replied) batch.done(status);
    capture.held.clear();
    capture.heldBytes = 0;
    capture.retryAt = 0;
    // Set only when none is due, so that steady writing does not keep pushing the checkpoint back.
    if (capture.checkpointAt == 0)
      capture.checkpointAt = clock_() + options_.checkpointInterval.count();
    return;
  }
  log_.Warning("Could not save the capture: " + written.error().message());
  capture.retryAt = clock_() + options_.retryInterval.count();
  ReplyHeld(capture);
}

tessivane::Status CaptureWriter::WriteHeld(Open& capture) {
  // Opened on the first write and kept. If this fails, file stays empty and the next attempt
  // starts over; a file that an earlier attempt left is opened, not created again.
  if (!capture.file) {
    if (tessivane::Status made = folder_.Ensure(); !made) return made;
    Result<std::filesystem::path> path = folder_.FileOf(capture.id);
    if (!path) return path.error();
    std::error_code ignored;
    Result<CaptureFile> file = std::filesystem::exists(*path, ignored)
                                   ? CaptureFile::Open(*path)
                                   : CaptureFile::Create(*path, capture.header);
    if (!file) return file.error();
    capture.file.emplace(std::move(file).value());
  }
  std::vector<std::span<const Message>> batches;
  batches.reserve(capture.held.size());
  // The spans point into held, which must not change until Append returns.
  for (const Batch& batch : capture.held) batches.emplace_back(batch.messages);
  return capture.file->Append(batches);
}

// Tells each held batch not yet told that it is not saved yet.
void CaptureWriter::ReplyHeld(Open& capture) {
  const WriteStatus status = Status(capture.id);
  for (Batch& batch : capture.held) {
    if (batch.replied) continue;
    batch.replied = true;
    if (batch.done) batch.done(status);
  }
}

// While failing, a capture's queue is bounded: the oldest batches go and are counted as unsaved.
void CaptureWriter::TrimHeld(Open& capture) {
  // The last batch stays however large it is. With a limit of 100 and batches of 60, 30 and 40,
  // the 60 goes and 70 remain.
  while (capture.heldBytes > options_.maxHeldBytes && capture.held.size() > 1) {
    Batch& oldest = capture.held.front();
    const auto lost = static_cast<std::int64_t>(oldest.messages.size());
    const WriteStatus status = UpdateStatus(capture.id, [lost](WriteStatus& status) {
      status.unsaved += lost;
      status.pending -= lost;
    });
    // A batch can be dropped in the round it arrived, before any write was tried, and then this is
    // its first reply.
    if (!oldest.replied && oldest.done) oldest.done(status);
    capture.heldBytes -= oldest.bytes;
    capture.held.pop_front();
  }
}

// Commits what the capture holds, closes its file and forgets it; `done` gets its last status.
void CaptureWriter::EndCapture(std::map<std::string, Open>::iterator found, const Done& done) {
  Open& capture = found->second;
  Flush(capture, true);
  // The final attempt failed too, so what is still held moves from pending to unsaved before the
  // last status is taken.
  if (!capture.held.empty()) {
    std::int64_t lost = 0;
    for (const Batch& batch : capture.held)
      lost += static_cast<std::int64_t>(batch.messages.size());
    log_.Warning("A capture ended with " + std::to_string(lost) + " messages not saved");
    UpdateStatus(capture.id, [lost](WriteStatus& status) {
      status.unsaved += lost;
      status.pending -= lost;
    });
  }
  if (capture.file) {
    // The end is recorded before the checkpoint so that it is folded in with the rest.
    if (tessivane::Status ended = capture.file->End(clock_()); !ended)
      log_.Warning("Could not close the capture: " + ended.error().message());
    if (tessivane::Status folded = capture.file->Checkpoint(); !folded)
      log_.Warning("Could not checkpoint the capture: " + folded.error().message());
  }
  WriteStatus status;
  {
    std::lock_guard lock(mutex_);
    // The entry must exist: Start adds it and this is the one place that removes it. From here the
    // id no longer counts as recording.
    status = statuses_.extract(capture.id).mapped();
  }
  // capture refers into this entry and must not be used below.
  open_.erase(found);
  if (done) done(status);
}

void CaptureWriter::Maintain() {
  const std::int64_t now = clock_();
  for (auto& [id, capture] : open_) {
    if (!capture.file || capture.checkpointAt == 0 || now < capture.checkpointAt) continue;
    if (tessivane::Status folded = capture.file->Checkpoint(); !folded)
      log_.Warning("Could not checkpoint the capture: " + folded.error().message());
    // Cleared after a failure as well; the next commit sets a new time.
    capture.checkpointAt = 0;
  }
  bool changed;
  std::int64_t budget;
  {
    std::lock_guard lock(mutex_);
    changed = std::exchange(budgetChanged_, false);
    budget = options_.budget;
  }
  // A changed budget is applied whatever the time; otherwise the check runs at its interval and
  // only while a capture is open.
  if (!changed && (open_.empty() || now < budgetAt_)) return;
  budgetAt_ = now + options_.budgetInterval.count();
  std::vector<std::string> writing;
  for (const auto& [id, capture] : open_) writing.push_back(id);
  for (const std::string& id : folder_.Evict(budget, writing, log_))
    log_.Info("Deleted the capture " + id + " to stay within the storage budget");
}

}  // namespace tessivane::captures
