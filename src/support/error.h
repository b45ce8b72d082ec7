// Error values shared by every module: a message and, when the error wraps another,
// the cause, which stays reachable for callers that need to look past the context.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::support {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose text is `message` and which keeps `cause` attached. The message
  // normally ends with the cause's own text ("create export file: " + cause).
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // "context: cause", with the cause kept.
  static Error wrap(std::string_view context, Error cause) {
    std::string text(context);
    text += ": ";
    text += cause.message();
    return Error(std::move(text), std::move(cause));
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or null when this error wraps nothing.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when it wraps nothing).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure from a function that returns Result<T> or Status.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
inline std::unexpected<Error> failWrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::wrap(context, std::move(cause)));
}

}  // namespace corvane::support
