/*
 * Creates, opens and fills capture files. Create and Open both end in Prepare, which reads the
 * highest stored seq and prepares the one INSERT that Append reuses. From then on lastSeq_ mirrors
 * the table and moves only after a commit, so numbering depends on a single CaptureFile writing to
 * the file at a time. A NULL ended_at marks a capture as open until End or CloseIfLeftOpen fills
 * it in.
 */
#include "captures/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessivane::captures {
namespace {

// seq is the table's rowid, so looking up the largest one needs no scan. The CHECK on direction
// must accept what DirectionText returns. Readers tell layouts apart by format_version, so a
// changed layout needs a new kFormatVersion.
constexpr const char* kSchema = R"sql(
CREATE TABLE capture (
  platform       TEXT NOT NULL,
  account        TEXT NOT NULL,
  device_uuid    TEXT NOT NULL,
  device_name    TEXT NOT NULL,
  broker_url     TEXT NOT NULL,
  topic          TEXT NOT NULL,
  started_at     INTEGER NOT NULL,
  ended_at       INTEGER,
  format_version INTEGER NOT NULL,
  name           TEXT
);
CREATE TABLE messages (
  seq         INTEGER PRIMARY KEY,
  received_at INTEGER NOT NULL,
  destination TEXT NOT NULL,
  message_id  TEXT NOT NULL,
  headers     TEXT NOT NULL,
  body        BLOB NOT NULL,
  size        INTEGER NOT NULL,
  direction   TEXT NOT NULL DEFAULT 'in' CHECK (direction IN ('in', 'out'))
);
CREATE INDEX messages_received_at ON messages (received_at);
)sql";

// max over an empty table is NULL, which coalesce turns into 0, so the first message gets seq 1.
// An aggregate without GROUP BY yields one row even then, hence no check for a missing row.
Result<std::int64_t> LastSeq(Database& db) {
  Result<Statement> query = db.Prepare("SELECT coalesce(max(seq), 0) FROM messages");
  if (!query) return query.error();
  Result<bool> row = query->Step();
  if (!row) return row.error();
  return query->Int(0);
}

}  // namespace

const char* DirectionText(Direction direction) {
  return direction == Direction::kOut ? "out" : "in";
}

Status Configure(Database& db) {
  // NORMAL is safe in WAL mode (a crash of the program loses nothing committed); the writer's
  // checkpoint each second bounds what a power cut can take.
  return db.Execute("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF;");
}

Result<CaptureHeader> ReadHeader(Database& db) {
  Result<Statement> query = db.Prepare(
      "SELECT platform, account, device_uuid, device_name, broker_url, topic, started_at, "
      "ended_at, format_version, name FROM capture LIMIT 1");
  if (!query) return query.error();
  Result<bool> row = query->Step();
  if (!row) return row.error();
  if (!*row) return Error("the file has no capture row");
  // A file without these tables or columns already fails in Prepare above; this catches one that
  // has them but declares another format.
  if (query->Int(8) != kFormatVersion)
    return Error("unknown capture format " + std::to_string(query->Int(8)));
  CaptureHeader header;
  header.platform = query->Text(0);
  header.account = query->Text(1);
  header.deviceUuid = query->Text(2);
  header.deviceName = query->Text(3);
  header.brokerUrl = query->Text(4);
  header.topic = query->Text(5);
  header.startedAt = query->Int(6);
  header.endedAt = query->OptionalInt(7);
  // NULL stays an unset optional, which keeps a capture that was never named apart from one with
  // an empty name.
  if (!query->IsNull(9)) header.name = query->Text(9);
  return header;
}

Result<CaptureFile> CaptureFile::Create(const std::filesystem::path& file,
                                        const CaptureHeader& header) {
  // SQLite would create the file with the umask's mode; made here first, it is 0600, and SQLite
  // gives its journal files the same mode.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::FromErrno("cannot create " + file.filename().string());
  ::close(fd);
  // Deletes the half-made file on any later error. It is defined after the O_EXCL open has
  // succeeded, so an existing capture of the same name, refused above, is not touched.
  auto fail = [&file](Error error) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return error;
  };
  Result<Database> db = Database::Open(file, Database::Mode::kReadWrite);
  if (!db) return fail(db.error());
  // SQLite cannot switch to WAL inside a transaction, so this comes first. The mode is stored in
  // the file, which is why Open does not set it again, while Configure's settings belong to the
  // connection and are repeated.
  if (Status wal = db->Execute("PRAGMA journal_mode = WAL"); !wal) return fail(wal.error());
  if (Status configured = Configure(*db); !configured) return fail(configured.error());
  {
    // The schema and the row commit together, so no reader sees tables without their capture row.
    // The block also ends the transaction and the statement before db is moved on.
    Result<Transaction> transaction = Transaction::Begin(*db);
    if (!transaction) return fail(transaction.error());
    if (Status made = db->Execute(kSchema); !made) return fail(made.error());
    Result<Statement> insert = db->Prepare(
        "INSERT INTO capture (platform, account, device_uuid, device_name, broker_url, topic, "
        "started_at, ended_at, format_version, name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return fail(insert.error());
    insert->Bind(1, header.platform)
        .Bind(2, header.account)
        .Bind(3, header.deviceUuid)
        .Bind(4, header.deviceName)
        .Bind(5, header.brokerUrl)
        .Bind(6, header.topic)
        .Bind(7, header.startedAt)
        .Bind(8, header.endedAt)
        .Bind(9, std::int64_t{kFormatVersion});
    // A parameter left unbound is NULL in SQLite, which is how a missing name is stored.
    if (header.name) insert->Bind(10, *header.name);
    if (Status inserted = insert->Run(); !inserted) return fail(inserted.error());
    if (Status committed = transaction->Commit(); !committed) return fail(committed.error());
  }
  Result<CaptureFile> opened = Prepare(std::move(db).value());
  if (!opened) return fail(opened.error());
  return opened;
}

Result<CaptureFile> CaptureFile::Open(const std::filesystem::path& file) {
  Result<Database> db = Database::Open(file, Database::Mode::kReadWrite);
  if (!db) return db.error();
  if (Status configured = Configure(*db); !configured) return configured.error();
  // The header is read only to refuse a foreign or unknown file before anything is written to
  // messages.
  if (Result<CaptureHeader> header = ReadHeader(*db); !header) return header.error();
  return Prepare(std::move(db).value());
}

Result<CaptureFile> CaptureFile::Prepare(Database db) {
  Result<std::int64_t> lastSeq = LastSeq(db);
  if (!lastSeq) return lastSeq.error();
  Result<Statement> insert = db.Prepare(
      "INSERT INTO messages (seq, received_at, destination, message_id, headers, body, size, "
      "direction) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return insert.error();
  // The statement belongs to db's connection, so the two travel together. db_ is declared before
  // insert_ and is therefore destroyed after it.
  return CaptureFile(std::move(db), std::move(insert).value(), *lastSeq);
}

Status CaptureFile::Append(std::span<const std::span<const Message>> batches) {
  Result<Transaction> transaction = Transaction::Begin(db_);
  if (!transaction) return transaction.error();
  // Counts in a local copy: with lastSeq_ at 40, batches of 2 and 3 messages get 41 to 45. If one
  // fails, the return leaves the transaction uncommitted and lastSeq_ at 40, so the next call uses
  // these numbers again.
  std::int64_t seq = lastSeq_;
  for (std::span<const Message> messages : batches) {
    for (const Message& message : messages) {
      insert_.Bind(1, ++seq)
          .Bind(2, message.receivedAt)
          .Bind(3, message.destination)
          .Bind(4, message.messageId)
          .Bind(5, message.headers)
          .BindBlob(6, message.body)
          .Bind(7, static_cast<std::int64_t>(message.body.size()))
          .Bind(8, std::string_view(DirectionText(message.direction)));
      if (Status stored = insert_.Run(); !stored) return stored;
    }
  }
  if (Status committed = transaction->Commit(); !committed) return committed;
  // Moved only after the commit, so lastSeq_ does not count rows that were not stored.
  lastSeq_ = seq;
  return Status::Ok();
}

// Needs no WHERE because the table holds one row. A second call overwrites the first end time.
Status CaptureFile::End(std::int64_t endedAt) {
  Result<Statement> update = db_.Prepare("UPDATE capture SET ended_at = ?");
  if (!update) return update.error();
  return update->Bind(1, endedAt).Run();
}

// PASSIVE does not wait for other connections: it copies what it can, and pages a reader still
// holds back stay in the log for a later checkpoint.
Status CaptureFile::Checkpoint() { return db_.Execute("PRAGMA wal_checkpoint(PASSIVE)"); }

// The WHERE makes a second call change nothing and return false. A capture started at 1000 with
// messages at 1500 and 1800 ends at 1800, and one without messages at 1000. The last message is
// the one with the highest seq, even if the clock had been set back.
Result<bool> CaptureFile::CloseIfLeftOpen() {
  Result<Statement> update = db_.Prepare(
      "UPDATE capture SET ended_at = coalesce((SELECT received_at FROM messages ORDER BY seq DESC "
      "LIMIT 1), started_at) WHERE ended_at IS NULL");
  if (!update) return update.error();
  if (Status updated = update->Run(); !updated) return updated.error();
  // Reports the rows changed by the latest statement on this connection, so it must directly
  // follow the UPDATE.
  return sqlite3_changes(db_.get()) > 0;
}

}  // namespace tessivane::captures
