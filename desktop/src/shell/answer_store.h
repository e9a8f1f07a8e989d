// Answers too large to hand to the page as one string through the bridge's reply.
//
// Copying a reply of tens of megabytes into a script string and over to the page's process
// holds the window for seconds. Such an answer is kept here instead, under a name nobody can
// guess, and the bridge script fetches it once from the app's own origin
// (cresk://app<kKeptAnswerPath><name>). A kept answer is given out once and then forgotten; one
// never fetched is dropped after kKeep, or when the page is loaded again. GTK-free and
// thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/mutex.h"

namespace shell {

// Answers of more bytes than this are kept for a fetch; smaller ones travel in the reply.
inline constexpr std::size_t kKeptAnswerThreshold = std::size_t{1} << 20;
// Whether an answer of `bytes` bytes of JSON text is kept for a fetch.
inline bool kept_for_fetch(std::size_t bytes) {
  return bytes > kKeptAnswerThreshold;
}
// Where the page fetches a kept answer: this path followed by its name.
inline constexpr std::string_view kKeptAnswerPath = "/.answers/";

class AnswerStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKeep{60};

  // Keeps `text` under a new name of 32 random hex digits and answers the name. Drops the
  // answers kept for longer than kKeep first. Fails when the system gives no random bytes.
  util::Result<std::string> keep(std::string text, Clock::time_point now = Clock::now())
      EXCLUDES(mutex_);

  // The answer kept under `name`, which is forgotten; nothing for a name never given out, one
  // already taken, or one kept for longer than kKeep.
  std::optional<std::string> take(std::string_view name, Clock::time_point now = Clock::now())
      EXCLUDES(mutex_);

  // Drops the answers kept for longer than kKeep.
  void drop_stale(Clock::time_point now = Clock::now()) EXCLUDES(mutex_);

  // Forgets every answer (the page that would fetch them is gone).
  void clear() EXCLUDES(mutex_);

  // How many answers are waiting for their fetch.
  std::size_t size() const EXCLUDES(mutex_);

 private:
  struct Kept {
    std::string text;
    Clock::time_point since;
  };
  void drop_stale_locked(Clock::time_point now) REQUIRES(mutex_);

  mutable util::Mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_ GUARDED_BY(mutex_);
};

}  // namespace shell
