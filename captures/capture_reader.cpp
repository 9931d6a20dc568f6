/*
 * Reads messages from one capture file through a read-only connection. Read and Count share
 * Select, which turns a ReadQuery into SQL with bound values, so a page and a count apply the same
 * conditions. Rows become Message objects in MessageAt, which depends on the column order of
 * kColumns.
 */
#include "captures/capture_reader.h"

#include <algorithm>

namespace tessivane::captures {
namespace {

constexpr const char* kColumns =
    "SELECT seq, received_at, destination, message_id, headers, body, direction FROM messages";

// The indexes follow kColumns, so a change to one needs the same change in the other.
Message MessageAt(const Statement& row) {
  Message message;
  message.seq = row.Int(0);
  message.receivedAt = row.Int(1);
  message.destination = row.Text(2);
  message.messageId = row.Text(3);
  message.headers = row.Text(4);
  message.body = row.Text(5);
  message.direction = row.Text(6) == "out" ? Direction::kOut : Direction::kIn;
  return message;
}

}  // namespace

Result<CaptureReader> CaptureReader::Open(const std::filesystem::path& file) {
  Result<Database> db = Database::Open(file, Database::Mode::kReadOnly);
  if (!db) return db.error();
  if (Result<CaptureHeader> header = ReadHeader(*db); !header) return header.error();
  return CaptureReader(std::move(db).value());
}

// Passes the compiled filter out through `filter`, so it stays alive in the caller while the
// statement is stepped.
Result<Statement> CaptureReader::Select(const char* select, const ReadQuery& query,
                                        const char* tail, std::optional<MessageFilter>& filter) {
  std::string sql = select;
  // Always true, so each condition below can start with AND. The seq bounds exclude their own
  // value, which lets a caller pass the last seq it holds; the time bounds include theirs.
  sql += " WHERE 1";
  if (query.beforeSeq) sql += " AND seq < :before";
  if (query.afterSeq) sql += " AND seq > :after";
  if (query.from) sql += " AND received_at >= :from";
  if (query.to) sql += " AND received_at <= :to";
  if (query.filter) {
    Result<MessageFilter> compiled = MessageFilter::Compile(*query.filter);
    if (!compiled) return compiled.error();
    filter = std::move(compiled).value();
    // Must come before Prepare, because SQLite looks up filter_match while preparing the
    // statement.
    if (Status installed = filter->Install(db_); !installed) return installed.error();
    sql += " AND filter_match(body, destination)";
  }
  sql += tail;
  Result<Statement> statement = db_.Prepare(sql);
  if (!statement) return statement.error();
  // Binds all names whether or not the SQL has them; Count's text, for one, has no :limit. The
  // limit asks for one row more than wanted, 51 for 50, so Read can tell that more exist.
  statement->Bind(":before", query.beforeSeq)
      .Bind(":after", query.afterSeq)
      .Bind(":from", query.from)
      .Bind(":to", query.to)
      .Bind(":limit", std::clamp<std::int64_t>(query.limit, 0, kMaxLimit) + 1);
  return statement;
}

Result<MessagePage> CaptureReader::Read(const ReadQuery& query) {
  std::optional<MessageFilter> filter;
  Result<Statement> select = Select(
      kColumns, query,
      query.newest ? " ORDER BY seq DESC LIMIT :limit" : " ORDER BY seq ASC LIMIT :limit", filter);
  if (!select) return select.error();
  const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(query.limit, 0, kMaxLimit));
  MessagePage page;
  std::size_t bytes = 0;
  for (;;) {
    Result<bool> row = select->Step();
    if (!row) return row.error();
    if (!*row) break;
    // The extra row sets `more` and is not added. The byte limit is checked before adding, so the
    // last message may exceed it: with maxBytes 500 and bodies of 300 bytes, two are returned and
    // the third sets `more`.
    if (page.messages.size() == limit || bytes >= query.maxBytes) {
      page.more = true;
      break;
    }
    page.messages.push_back(MessageAt(*select));
    bytes += page.messages.back().body.size();
  }
  // The newest rows were fetched in descending order; turning them round gives ascending seq in
  // both modes.
  if (query.newest) std::reverse(page.messages.begin(), page.messages.end());
  return page;
}

// The empty tail leaves out the limit, so this counts all matches and not just one page.
Result<std::int64_t> CaptureReader::Count(const ReadQuery& query) {
  std::optional<MessageFilter> filter;
  Result<Statement> count = Select("SELECT count(*) FROM messages", query, "", filter);
  if (!count) return count.error();
  Result<bool> row = count->Step();
  if (!row) return row.error();
  return count->Int(0);
}

Result<std::optional<Message>> CaptureReader::Get(std::int64_t seq) {
  Result<Statement> select = db_.Prepare(std::string(kColumns) + " WHERE seq = ?");
  if (!select) return select.error();
  select->Bind(1, seq);
  Result<bool> row = select->Step();
  if (!row) return row.error();
  // An unknown seq is not an error: the result succeeds with an empty optional.
  if (!*row) return std::optional<Message>();
  return std::optional<Message>(MessageAt(*select));
}

Result<TimeSpan> CaptureReader::Span() {
  Result<Statement> select = db_.Prepare("SELECT min(received_at), max(received_at) FROM messages");
  if (!select) return select.error();
  Result<bool> row = select->Step();
  if (!row) return row.error();
  // In a capture without messages min and max are NULL, so both ends stay unset.
  return TimeSpan{select->OptionalInt(0), select->OptionalInt(1)};
}

}  // namespace tessivane::captures
