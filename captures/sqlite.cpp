#include "captures/sqlite.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tessivane::captures {
namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int code) const override { return sqlite3_errstr(code); }
};

// "file:" URI of a path, read-only and immutable.
std::string ImmutableUri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (char c : file.string()) {
    if (c == '?' || c == '#' || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

// SQLite reports a write cut short by a full disk or a file size limit as an I/O error; the
// system's errno tells them apart, and they are all "full" to whoever reads the message.
Error ErrorOf(sqlite3* db, std::string_view what) {
  int code = sqlite3_extended_errcode(db);
  const int systemError = sqlite3_system_errno(db);
  if ((code & 0xff) == SQLITE_IOERR &&
      (systemError == ENOSPC || systemError == EFBIG || systemError == EDQUOT))
    code = SQLITE_FULL;
  return Error(std::string(what) + ": " + sqlite3_errmsg(db),
               std::error_code(code, SqliteCategory()));
}

const std::error_category& SqliteCategory() {
  static const Category category;
  return category;
}

int PrimaryCode(const Error& error) {
  return error.code().category() == SqliteCategory() ? error.code().value() & 0xff : 0;
}

Result<Database> Database::Open(const std::filesystem::path& file, Mode mode) {
  // A reader opens the file for writing too, but may not write through it: only a connection that
  // can write removes the write-ahead log files when it is the last to close, so a read-only one
  // would leave them beside every capture it looked at.
  if (mode == Mode::kReadOnly) {
    // A file without a write-ahead log is whole as it stands, and no one is writing it: read it
    // as immutable, with no locks and no log files at all (what keeps listing a thousand captures
    // fast).
    std::error_code error;
    if (!std::filesystem::exists(file.string() + "-wal", error) && !error)
      return Open(ImmutableUri(file), SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                  file);
    Result<Database> db = Open(file, Mode::kReadWrite);
    if (!db) return Open(file.string(), SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY, file);
    if (Status guarded = db->Execute("PRAGMA query_only = 1"); !guarded) return guarded.error();
    return db;
  }
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE;
  if (mode == Mode::kCreate) flags |= SQLITE_OPEN_CREATE;
  return Open(file.string(), flags, file);
}

Result<Database> Database::Open(const std::string& target, int flags,
                                const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(target.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (code != SQLITE_OK) {
    if (raw == nullptr) return Error("cannot open " + file.filename().string());
    return db.LastError("cannot open " + file.filename().string());
  }
  sqlite3_extended_result_codes(raw, 1);
  // A reader meets the writer's lock only briefly (WAL); wait rather than fail.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status Database::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(sql);
  return Status::Ok();
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK)
    return LastError("cannot prepare a query");
  return Statement(stmt);
}

Error Database::LastError(std::string_view what) const { return ErrorOf(db_, what); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob must stay a blob, not become NULL.
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::Bind(int index, const std::optional<std::int64_t>& value) {
  return value ? Bind(index, *value) : BindNull(index);
}

Statement& Statement::Bind(const char* name, const std::optional<std::int64_t>& value) {
  const int index = sqlite3_bind_parameter_index(stmt_, name);
  return index > 0 ? Bind(index, value) : *this;
}

Result<bool> Statement::Step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return ErrorOf(sqlite3_db_handle(stmt_), "query failed");
}

Status Statement::Run() {
  Result<bool> stepped = Step();
  sqlite3_reset(stmt_);
  if (!stepped) return stepped.error();
  return Status::Ok();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> Statement::OptionalInt(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Int(column);
}

std::string Statement::Text(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<Transaction> Transaction::Begin(Database& db) {
  if (Status begun = db.Execute("BEGIN IMMEDIATE"); !begun) return begun.error();
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) sqlite3_exec(db_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::Commit() {
  Status committed = db_->Execute("COMMIT");
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace tessivane::captures
