/*
 * Holds texts in a map under random names, each with the time it came in. Both keep and take sweep
 * out old entries under the same lock before their own work, so take cannot return an expired
 * answer even if drop_stale was never called.
 */
#include "shell/answer_store.h"

#include "util/secret.h"

namespace shell {

util::Result<std::string> AnswerStore::keep(std::string text, Clock::time_point now) {
  auto name = util::random_key();
  if (!name) return util::fail(std::move(name.error()).context("keeping a large answer"));
  util::MutexLock lock(mutex_);
  drop_stale_locked(now);
  kept_.insert_or_assign(*name, Kept{std::move(text), now});
  return std::move(*name);
}

std::optional<std::string> AnswerStore::take(std::string_view name, Clock::time_point now) {
  util::MutexLock lock(mutex_);
  drop_stale_locked(now);
  auto found = kept_.find(name);
  if (found == kept_.end()) return std::nullopt;
  // The text must be moved out before the erase destroys its entry.
  std::string text = std::move(found->second.text);
  kept_.erase(found);
  return text;
}

void AnswerStore::drop_stale(Clock::time_point now) {
  util::MutexLock lock(mutex_);
  drop_stale_locked(now);
}

void AnswerStore::drop_stale_locked(Clock::time_point now) {
  // With kKeep at 60 seconds, an entry aged 59 s stays and one aged exactly 60 s goes.
  std::erase_if(kept_, [now](const auto& entry) { return now - entry.second.since >= kKeep; });
}

void AnswerStore::clear() {
  util::MutexLock lock(mutex_);
  kept_.clear();
}

std::size_t AnswerStore::size() const {
  util::MutexLock lock(mutex_);
  return kept_.size();
}

}  // namespace shell
