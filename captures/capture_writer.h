#pragma once
// Writes the capture of the current connection on a thread of its own. Batches are queued at once
// and committed in order, each in one transaction (several queued batches share one). A failed
// commit (full disk, unwritable folder) keeps the batches queued and retries every second, so
// writing resumes by itself; what is already committed stays intact. Replies run on the writer
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captures/capture_file.h"
#include "captures/capture_folder.h"
#include "common/log.h"

namespace tessivane::captures {

struct WriteStatus {
  std::string capture;               // the id being written, empty when none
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
    std::size_t maxHeldBytes = 64 << 20;  // queued while failing; beyond it the oldest go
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

  // Ends the capture being written, if any, and starts a new one; returns its id at once (the
  // file is made with the first batch).
  std::string Start(CaptureHeader header);
  // Queues a batch of the capture `id`; `done` runs once it is committed or the attempt failed.
  void Append(const std::string& id, std::vector<Message> messages, Done done);
  // Queues a batch still to be read: `read` runs on the writer thread in the batch's turn, and
  // what it gives is appended as above; when it refuses, `refused` gets why instead of `done`.
  void Append(Read read, Done done, Refused refused);
  // Commits what is queued and ends the capture.
  void End(const std::string& id, Done done);
  // Sets the storage budget; the oldest closed captures beyond it are deleted soon after.
  void SetBudget(std::int64_t bytes);
  std::int64_t budget() const;

  WriteStatus Status() const;

 private:
  struct Batch {
    std::vector<Message> messages;
    std::size_t bytes = 0;
    Done done;
    bool replied = false;
  };
  struct Command {
    enum class Kind { kStart, kAppend, kEnd } kind;
    std::string id;
    CaptureHeader header;  // start
    Batch batch;           // append; its done serves end too
    Read read;             // append of a batch still to be read into `id` and `batch`
    Refused refused;       // that batch's refusal
  };

  void Run();
  void Execute(Command& command);
  void Flush(bool finalAttempt);
  tessivane::Status WriteHeld();
  void EndCurrent(const Done& done);
  void ReplyHeld();
  void TrimHeld();
  void Maintain();
  void Enqueue(Command command);
  WriteStatus Snapshot() const;  // under mutex_

  CaptureFolder folder_;
  log::Logger& log_;
  Options options_;
  Clock clock_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  bool stopping_ = false;
  bool budgetChanged_ = true;  // evict once at the start
  WriteStatus status_;

  // The writer thread's own state.
  std::string id_;
  std::optional<CaptureHeader> header_;
  std::optional<CaptureFile> file_;
  std::deque<Batch> held_;
  std::size_t heldBytes_ = 0;
  std::int64_t retryAt_ = 0;
  std::int64_t checkpointAt_ = 0;  // 0: nothing committed since the last checkpoint
  std::int64_t budgetAt_ = 0;

  std::thread thread_;  // last: starts once everything above is made
};

// The reason for the page, in its words for the usual causes.
std::string SaveFailureReason(const Error& error);

}  // namespace tessivane::captures
