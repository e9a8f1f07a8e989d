/*
 * Builds the chain of causes by wrapping, and turns errors into text.
 */
#include "util/error.h"

#include <cstring>
#include <fmt/format.h>

namespace util {

Error Error::context(std::string outer_message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer_message));
}

// The old message goes ahead of its own causes: "c" wrapped in "b", then in "a", has the message
// "a" and the causes "b", "c".
Error Error::context(std::string outer_message) && {
  Error outer(std::move(outer_message));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& cause : causes_) outer.causes_.push_back(std::move(cause));
  return outer;
}

std::string Error::long_form() const {
  std::string text = message_;
  if (!causes_.empty()) {
    text += "\n\nCaused by:";
    for (size_t i = 0; i < causes_.size(); ++i) {
      text += fmt::format("\n    {}: {}", i, causes_[i]);
    }
  }
  return text;
}

std::string os_error_text(int errno_value) {
  char buffer[256];
  // This is the GNU form, whose result may point elsewhere than `buffer`, so the returned pointer
  // is used.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errno_value);
}

}  // namespace util
