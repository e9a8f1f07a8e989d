#include "util/log.h"

#include <unistd.h>

#include <string>

#include "util/fd.h"

namespace util {

void log_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Nowhere is left to report a failure to write to standard error.
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace util
