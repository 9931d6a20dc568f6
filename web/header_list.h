#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::web {

// Response header fields, names compared without regard to case. Clear() keeps the strings'
// storage, so a connection that reuses one list stops allocating after its first responses.
class HeaderList {
 public:
  // Replaces every value of the field, or adds it.
  void Set(std::string_view name, std::string_view value);
  // The first value of the field; empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);
  void Clear() { count_ = 0; }
  std::size_t size() const { return count_; }

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::size_t i = 0; i < count_; ++i) visit(fields_[i].name, fields_[i].value);
  }

 private:
  struct Field {
    std::string name;
    std::string value;
  };
  std::size_t Find(std::string_view name) const;

  std::vector<Field> fields_;
  std::size_t count_ = 0;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tessivane::web
