/*
 * Compiles a text or regular expression filter with PCRE2 and lets SQL queries call it. Compile
 * turns the spec into options and a Compiled, which the filter owns; Matches runs it over a body
 * and a destination, and Install registers a callback that hands SQLite's values to Matches.
 */
#include "captures/message_filter.h"

// Has to precede the include: it maps the generic pcre2_ names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tessivane::captures {

// Owns both PCRE2 objects. The free functions accept null, so one whose compilation failed can be
// destroyed as well.
struct MessageFilter::Compiled {
  ~Compiled() {
    pcre2_match_data_free(match);
    pcre2_code_free(code);
  }
  // Errors are negative like a plain non-match, so both count as not found. Each call overwrites
  // the shared match data despite the const, so one filter must not run on two threads at once.
  bool Find(std::string_view subject) const {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       match, nullptr) >= 0;
  }

  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
};

Result<MessageFilter> MessageFilter::Compile(const FilterSpec& wanted) {
  // Invalid UTF-8 in a body is skipped over rather than making the match fail.
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  // Literal text gives no character a special meaning: "a.b" finds "A.B" but not "axb". The flags
  // are ignored here.
  if (wanted.kind == FilterSpec::Kind::kText) {
    options |= PCRE2_LITERAL | PCRE2_CASELESS;
  } else {
    options |= PCRE2_ALT_BSUX;  // \u, \x as in the page's regular expressions
    for (char flag : wanted.flags) {
      switch (flag) {
        case 'i': options |= PCRE2_CASELESS; break;
        case 'm': options |= PCRE2_MULTILINE; break;
        case 's': options |= PCRE2_DOTALL; break;
        case 'u':
        case 'g':
        case 'y': break;  // UTF is always on; global and sticky mean nothing for a yes/no match
        default: return Error(std::string("unknown regular expression flag ") + flag);
      }
    }
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto compiled = std::make_unique<Compiled>();
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wanted.pattern.data()),
                                 wanted.pattern.size(), options, &code, &offset, nullptr);
  if (compiled->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return Error(reinterpret_cast<const char*>(message) + std::string(" at offset ") +
                 std::to_string(offset));
  }
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  compiled->match = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
  return MessageFilter(std::move(compiled));
}

MessageFilter::MessageFilter(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
// Defaulted here, where Compiled is complete, because unique_ptr needs the whole type to delete
// it.
MessageFilter::MessageFilter(MessageFilter&&) noexcept = default;
MessageFilter& MessageFilter::operator=(MessageFilter&&) noexcept = default;
MessageFilter::~MessageFilter() = default;

bool MessageFilter::Matches(std::string_view body, std::string_view destination) const {
  return compiled_->Find(body) || compiled_->Find(destination);
}

// SQLite keeps this object's address, so the filter must not be moved while the function is in
// use.
Status MessageFilter::Install(Database& db) const {
  auto call = [](sqlite3_context* context, int, sqlite3_value** values) {
    const auto* filter = static_cast<const MessageFilter*>(sqlite3_user_data(context));
    auto bytes = [](sqlite3_value* value) {
      // Read as a blob with its length, so zero bytes inside a body do not cut it short; NULL
      // becomes an empty view.
      const void* data = sqlite3_value_blob(value);
      return data == nullptr
                 ? std::string_view()
                 : std::string_view(static_cast<const char*>(data), sqlite3_value_bytes(value));
    };
    sqlite3_result_int(context, filter->Matches(bytes(values[0]), bytes(values[1])) ? 1 : 0);
  };
  if (sqlite3_create_function_v2(
          db.get(), "filter_match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
          const_cast<MessageFilter*>(this), call, nullptr, nullptr, nullptr) != SQLITE_OK)
    return db.LastError("cannot install the filter");
  return Status::Ok();
}

}  // namespace tessivane::captures
