#pragma once
// One capture file: an SQLite database in WAL mode holding one `capture` row (where and when) and
// the `messages` of one connection in arrival order. The layout is a stable contract that users
// read with their own tools (README, "Capture files"); format_version says which one a file has.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "captures/sqlite.h"
#include "common/result.h"

namespace tessivane::captures {

inline constexpr int kFormatVersion = 1;

// The `capture` row. It never holds a secret: the account is the App ID or the account name.
struct CaptureHeader {
  std::string platform;
  std::string account;
  std::string deviceUuid;
  std::string deviceName;
  std::string brokerUrl;
  std::string topic;
  std::int64_t startedAt = 0;  // ms since the Unix epoch, UTC
  std::optional<std::int64_t> endedAt;
  std::optional<std::string> name;  // set by a rename; otherwise the device name stands for it
};

enum class Direction { kIn, kOut };
const char* DirectionText(Direction direction);

struct Message {
  std::int64_t seq = 0;  // assigned when stored
  std::int64_t receivedAt = 0;
  std::string destination;
  std::string messageId;
  std::string headers = "[]";  // JSON array of [name, value] pairs in frame order
  std::string body;            // the bytes as received
  Direction direction = Direction::kIn;
};

// Opens a capture file read-only and reads its `capture` row; refuses a file of another format.
Result<CaptureHeader> ReadHeader(Database& db);

class CaptureFile {
 public:
  // Makes a new file (mode 0600) with the schema and its `capture` row; fails if it exists.
  static Result<CaptureFile> Create(const std::filesystem::path& file, const CaptureHeader& header);
  // Opens an existing file to add to it.
  static Result<CaptureFile> Open(const std::filesystem::path& file);

  // Stores the batches' messages in one transaction, numbering them on from the last stored seq;
  // on failure nothing of them is stored.
  Status Append(std::span<const std::span<const Message>> batches);
  Status Append(std::span<const Message> messages) {
    const std::span<const Message> one[] = {messages};
    return Append(one);
  }
  // Sets ended_at (the capture is then closed).
  Status End(std::int64_t endedAt);
  // Moves the write-ahead log into the database and syncs both, so a power cut loses nothing
  // committed before.
  Status Checkpoint();
  // Closes a capture left open (the program died while writing it): ended_at becomes its last
  // message's time, or its start when it has none. Returns whether it was open.
  Result<bool> CloseIfLeftOpen();

  std::int64_t lastSeq() const { return lastSeq_; }
  Database& database() { return db_; }

 private:
  CaptureFile(Database db, Statement insert, std::int64_t lastSeq)
      : db_(std::move(db)), insert_(std::move(insert)), lastSeq_(lastSeq) {}
  static Result<CaptureFile> Prepare(Database db);

  Database db_;
  Statement insert_;
  std::int64_t lastSeq_ = 0;
};

// Settings every connection to a capture uses.
Status Configure(Database& db);

}  // namespace tessivane::captures
