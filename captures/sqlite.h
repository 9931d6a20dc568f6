#pragma once
// A thin owner of SQLite connections and prepared statements, with failures as Error values that
// carry SQLite's extended result code (so callers can tell a full disk from a broken file).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::captures {

// The category of Error codes that are SQLite result codes.
const std::error_category& SqliteCategory();
// SQLite's primary result code of an error (SQLITE_FULL, SQLITE_IOERR …), 0 when it is none.
int PrimaryCode(const Error& error);

class Statement;

// The last error on a connection, under `what`.
Error ErrorOf(sqlite3* db, std::string_view what);

class Database {
 public:
  enum class Mode { kReadOnly, kReadWrite, kCreate };
  static Result<Database> Open(const std::filesystem::path& file, Mode mode);

  Database() = default;
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  ~Database();

  sqlite3* get() const { return db_; }
  // Runs one or more statements without results.
  Status Execute(const char* sql);
  Result<Statement> Prepare(std::string_view sql);
  // The error of the last failed call on this connection, under `what`.
  Error LastError(std::string_view what) const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  // `target` is the path or URI handed to SQLite; `file` names it in errors.
  static Result<Database> Open(const std::string& target, int flags,
                               const std::filesystem::path& file);
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Binding indexes start at 1.
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindNull(int index);
  Statement& Bind(int index, const std::optional<std::int64_t>& value);
  // Binds a named parameter (":name") when the statement has it.
  Statement& Bind(const char* name, const std::optional<std::int64_t>& value);

  // true while there is a row, false when done.
  Result<bool> Step();
  // Steps once and expects no row.
  Status Run();
  void Reset();

  std::int64_t Int(int column) const;
  std::optional<std::int64_t> OptionalInt(int column) const;
  std::string Text(int column) const;  // text or blob bytes; empty for NULL
  bool IsNull(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when it goes out of scope uncommitted.
class Transaction {
 public:
  static Result<Transaction> Begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status Commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace tessivane::captures
