#pragma once
// Writes the captures of the open connections (one per connection, several at once) on a thread of
// its own. Batches are queued at once and committed in order, each capture's in one transaction
// (several queued batches of a capture share one). A failed commit (full disk, unwritable folder)
// keeps the capture's batches queued and retries every second, so writing resumes by itself; what
// is already committed stays intact. Replies run on the writer thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captures/capture_file.h"
#include "captures/capture_folder.h"
#include "common/log.h"

namespace tessivane::captures {

// One capture's.
struct WriteStatus {
  std::string capture;               // its id while it is being written, else empty
  std::int64_t saved = 0;            // messages committed to the file
  std::int64_t pending = 0;          // queued, not yet committed
  std::int64_t unsaved = 0;          // dropped from a queue that outgrew its bound while failing
  std::optional<std::string> error;  // why the last attempt failed, until one succeeds
};

class CaptureWriter {
 public:
  struct Options {
    std::chrono::milliseconds retryInterval{1000};
    std::chrono::milliseconds checkpointInterval{1000};
    std::chrono::milliseconds budgetInterval{10000};
    std::size_t maxHeldBytes =
        64 << 20;  // a capture's queue while failing; beyond it the oldest go
    std::int64_t budget = std::int64_t{2} << 30;
  };
  using Done = std::function<void(const WriteStatus&)>;
  // A batch of the capture `id`, as read from a request.
  struct Incoming {
    std::string id;
    std::vector<Message> messages;
  };
  using Read = std::function<Result<Incoming>()>;
  using Refused = std::function<void(const Error&)>;
  using Clock = std::function<std::int64_t()>;  // ms since the epoch

  CaptureWriter(CaptureFolder folder, log::Logger& log, Options options, Clock clock);
  // Makes a last attempt at what is queued, ends the capture, and stops the thread.
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Starts a new capture beside those being written; returns its id at once (the file is made
  // with the first batch).
  std::string Start(CaptureHeader header);
  // Queues a batch of the capture `id`; `done` runs once it is committed or the attempt failed.
  void Append(const std::string& id, std::vector<Message> messages, Done done);
  // Queues a batch still to be read: `read` runs on the writer thread in the batch's turn, and
  // what it gives is appended as above; when it refuses, `refused` gets why instead of `done`.
  void Append(Read read, Done done, Refused refused);
  // Commits what is queued and ends the capture.
  void End(const std::string& id, Done done);
  // Ends every capture being written, as End does: for when the page that wrote them is gone.
  void EndAll();
  // Sets the storage budget; the oldest closed captures beyond it are deleted soon after.
  void SetBudget(std::int64_t bytes);
  std::int64_t budget() const;

  // The capture's status; an empty `capture` when it is not being written.
  WriteStatus Status(const std::string& id) const;
  // The ids of the captures being written.
  std::vector<std::string> Recording() const;

 private:
  struct Batch {
    std::vector<Message> messages;
    std::size_t bytes = 0;
    Done done;
    bool replied = false;
  };
  struct Command {
    enum class Kind { kStart, kAppend, kEnd, kEndAll } kind;
    std::string id{};
    CaptureHeader header{};  // start
    Batch batch{};           // append; its done serves end too
    Read read{};             // append of a batch still to be read into `id` and `batch`
    Refused refused{};       // that batch's refusal
  };

  // A capture being written, as the writer thread holds it.
  struct Open {
    std::string id;
    CaptureHeader header;
    std::optional<CaptureFile> file{};
    std::deque<Batch> held{};
    std::size_t heldBytes = 0;
    std::int64_t retryAt = 0;
    std::int64_t checkpointAt = 0;  // 0: nothing committed since the last checkpoint
  };

  void Run();
  std::int64_t NextDue() const;
  void Execute(Command& command);
  void Hold(Command& command);
  void Flush(Open& capture, bool finalAttempt);
  tessivane::Status WriteHeld(Open& capture);
  void EndCapture(std::map<std::string, Open>::iterator capture, const Done& done);
  void ReplyHeld(Open& capture);
  void TrimHeld(Open& capture);
  void Maintain();
  void Enqueue(Command command);
  // Changes the capture's status under the lock.
  template <typename Change>
  WriteStatus UpdateStatus(const std::string& id, Change change);

  CaptureFolder folder_;
  log::Logger& log_;
  Options options_;
  Clock clock_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  bool stopping_ = false;
  bool budgetChanged_ = true;  // evict once at the start
  // Every capture started and not yet ended, from its start (so that its id is never given twice).
  std::map<std::string, WriteStatus> statuses_;

  // The writer thread's own state.
  std::map<std::string, Open> open_;
  std::int64_t budgetAt_ = 0;

  std::thread thread_;  // last: starts once everything above is made
};

// The reason for the page, in its words for the usual causes.
std::string SaveFailureReason(const Error& error);

}  // namespace tessivane::captures
