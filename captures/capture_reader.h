#pragma once
// Reads for the page from one capture file: pages of messages by seq and time range with the
// filter pushed into SQLite, counts, and one message by seq. Each reader has its own read-only
// connection, so reads go on while the writer appends (WAL).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "captures/capture_file.h"
#include "captures/message_filter.h"
#include "captures/sqlite.h"
#include "common/result.h"

namespace tessivane::captures {

struct ReadQuery {
  std::optional<std::int64_t> beforeSeq = {};  // seq < beforeSeq
  std::optional<std::int64_t> afterSeq = {};   // seq > afterSeq
  std::optional<std::int64_t> from = {};       // received_at >= from
  std::optional<std::int64_t> to = {};         // received_at <= to
  std::optional<FilterSpec> filter = {};
  std::int64_t limit = 200;
  bool newest = false;  // the newest `limit` matches rather than the oldest
  // A page ends early once its bodies pass this size (it always holds at least one message).
  std::size_t maxBytes = 32 << 20;
};

struct MessagePage {
  std::vector<Message> messages;  // ascending seq
  bool more = false;              // further matches lie beyond the page
};

struct TimeSpan {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
};

class CaptureReader {
 public:
  static constexpr std::int64_t kMaxLimit = 10000;

  static Result<CaptureReader> Open(const std::filesystem::path& file);

  Result<MessagePage> Read(const ReadQuery& query);
  // Matches of the query over the whole capture (its limit and direction ignored).
  Result<std::int64_t> Count(const ReadQuery& query);
  Result<std::optional<Message>> Get(std::int64_t seq);
  Result<TimeSpan> Span();

 private:
  explicit CaptureReader(Database db) : db_(std::move(db)) {}
  // The statement for `select` over the query's conditions, bound; `filter` holds the compiled
  // filter the statement calls.
  Result<Statement> Select(const char* select, const ReadQuery& query, const char* tail,
                           std::optional<MessageFilter>& filter);

  Database db_;
};

}  // namespace tessivane::captures
