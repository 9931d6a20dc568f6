#pragma once
// Error values with an English message, as every operation of the process reports them.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace tessivane {

class Error {
 public:
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}

  const std::string& message() const { return message_; }
  // The operating system's (or the library's) code, when there is one: callers such as the file
  // server tell "not found" from "permission refused" by it.
  std::error_code code() const { return code_; }

  // The failure of a system call: "context: " and the system's text for `number`, which is also
  // the code.
  static Error FromErrno(std::string_view context, int number = errno) {
    const std::error_code code(number, std::system_category());
    return Error(std::string(context) + ": " + code.message(), code);
  }

  // This error in a wider context: "context: " and this message; the code travels along.
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message_, code_);
  }

 private:
  std::string message_;
  std::error_code code_;
};

// A value or the error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // By value, so that a loop over f().value() does not outlive the temporary result.
  T value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}
  static Status Ok() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool failed_ = false;
};

}  // namespace tessivane
