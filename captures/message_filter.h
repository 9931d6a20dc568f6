#pragma once
// The data window's filter, run inside SQLite: text matches the body or the destination in any
// case; a regular expression (flags i, m, s, u as in the page) is matched with PCRE2's JIT. Both
// work on bytes that need not be valid UTF-8.

#include <memory>
#include <string>
#include <string_view>

#include "captures/sqlite.h"
#include "common/result.h"

namespace tessivane::captures {

struct FilterSpec {
  enum class Kind { kText, kRegex };
  Kind kind = Kind::kText;
  std::string pattern;
  std::string flags;  // regex only
};

class MessageFilter {
 public:
  // Refuses a pattern PCRE2 cannot compile, or flags other than i, m, s, u, g, y.
  static Result<MessageFilter> Compile(const FilterSpec& wanted);
  MessageFilter(MessageFilter&&) noexcept;
  MessageFilter& operator=(MessageFilter&&) noexcept;
  ~MessageFilter();

  bool Matches(std::string_view body, std::string_view destination) const;
  // Makes `filter_match(body, destination)` callable in SQL on `db`; the filter must outlive the
  // statements that call it.
  Status Install(Database& db) const;

 private:
  struct Compiled;
  explicit MessageFilter(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tessivane::captures
