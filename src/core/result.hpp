#pragma once
// Errors as values. A function that can fail returns Result<T> (a value or an Error) or Status (Result<void>).
// Exceptions never cross a module boundary: Boost and fmt exceptions are caught where they arise.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace corvane {

// What went wrong, for callers that react differently (a missing file is often not a failure).
enum class ErrorKind {
  Failed,        // any failure without a more specific kind
  InvalidInput,  // the caller's input was rejected; the message says why and is safe to show
  NotFound,      // the thing asked for does not exist (a missing file, an unknown id)
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;

  Error(std::string msg) : message(std::move(msg)) {}  // NOLINT: an error is naturally built from its text
  Error(ErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}

  // The "%w" of the system's messages: a new text that keeps this error's kind.
  template <class... Args>
  Error wrap(fmt::format_string<Args..., const std::string&> f, Args&&... args) const {
    return Error(kind, fmt::format(f, std::forward<Args>(args)..., message));
  }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result() = delete;                             // `return {};` must not read as success
  Result(T value) : v_(std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  static Result Success() { return Result(); }
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }

 private:
  Result() : error_(std::string()), ok_(true) {}
  Error error_;
  bool ok_;
};

using Status = Result<void>;
inline Status Ok() {
  return Status::Success();
}

}  // namespace corvane
