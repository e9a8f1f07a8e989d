// The one error type of the backend and the Result type every fallible operation returns.
//
// An Error is a message with an optional chain of causes. A command answers the page with the
// outermost message alone (`message()`); the start-up failure line prints the long form
// (`long_form()`), which lists the causes too. A message that has to reach the page with its
// cause formats the cause into itself when it is made ("copy thumbs: {}").
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace util {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps this error as the cause of a new outer message.
  [[nodiscard]] Error context(std::string outer_message) const&;
  [[nodiscard]] Error context(std::string outer_message) &&;

  // The outermost message: what a command answers with.
  const std::string& message() const { return message_; }
  // The wrapped causes, innermost last.
  const std::vector<std::string>& causes() const { return causes_; }
  // The message, then a blank line, "Caused by:" and each cause on an indented line.
  std::string long_form() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The system's description of an errno value ("No such file or directory (os error 2)").
std::string os_error_text(int errno_value);

}  // namespace util
