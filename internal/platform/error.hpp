// Error values returned by every operation that can fail.
// An Error holds its own message and, when it wraps another, the cause; what()
// renders the whole chain ("failed to open database: unable to open file").
// Values are immutable after construction and safe to share across threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwig::platform {

class Error {
 public:
  Error() = default;
  // A leaf error; code is an optional stable tag callers can test with Is().
  explicit Error(std::string message, std::string code = {});

  // "context: cause" with the cause kept reachable; code tags the context.
  static Error Wrap(std::string context, Error cause, std::string code = {});

  // The full text, context and every cause joined by ": ".
  std::string what() const;
  // This level's own text, without the causes.
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any cause carries the code.
  bool Is(std::string_view code) const;

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
};

// Shorthand for the unexpected side of a result.
inline std::unexpected<Error> Fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Wrapped(std::string context, Error cause) {
  return std::unexpected(Error::Wrap(std::move(context), std::move(cause)));
}

}  // namespace tarnwig::platform

namespace tarnwig {
using platform::Error;
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;
}  // namespace tarnwig
