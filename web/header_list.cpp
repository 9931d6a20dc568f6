/*
 * Keeps response fields in a vector whose first count_ entries are live; entries beyond are spares
 * whose strings Set fills again. Set deletes before it adds, so a replaced field moves to the end.
 */
#include "web/header_list.h"

#include <algorithm>

namespace tessivane::web {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::size_t HeaderList::Find(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) return i;
  }
  // The count serves as "not found", which Get and Has test for.
  return count_;
}

void HeaderList::Set(std::string_view name, std::string_view value) {
  // Deleting swaps fields, so neither argument may be a view into this list's strings.
  Del(name);
  if (count_ == fields_.size()) fields_.emplace_back();
  fields_[count_].name.assign(name);
  fields_[count_].value.assign(value);
  ++count_;
}

std::string_view HeaderList::Get(std::string_view name) const {
  const std::size_t at = Find(name);
  return at < count_ ? std::string_view(fields_[at].value) : std::string_view();
}

bool HeaderList::Has(std::string_view name) const { return Find(name) < count_; }

void HeaderList::Del(std::string_view name) {
  // Moves later fields down so that the order of the rest is kept; swapping keeps storage.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) continue;
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  count_ = kept;
}

}  // namespace tessivane::web
