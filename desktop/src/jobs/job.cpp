/*
 * Keeps the table of jobs and the handles that end them. Starting a job appends an entry and
 * returns a Job holding the same id and a copy of the same token, so a cancel made through the
 * entry is seen by the runner through its handle. The handle reports its ending back to the
 * registry, which then trims old ended entries. Entry states and the id counter change under the
 * registry's mutex.
 */
#include "jobs/job.h"

#include <algorithm>
#include <utility>

namespace jobs {

std::string_view name_of(JobKind kind) {
  switch (kind) {
    case JobKind::scan:
      return "scan";
    case JobKind::ingest:
      return "ingest";
    case JobKind::export_copies:
      return "export";
    case JobKind::upload:
      return "upload";
    case JobKind::site_build:
      return "site-build";
    case JobKind::site_publish:
      return "site-publish";
    case JobKind::catalogue_move:
      return "catalogue-move";
    case JobKind::update:
      return "update";
  }
  return "job";
}

std::string_view name_of(JobState state) {
  switch (state) {
    case JobState::running:
      return "running";
    case JobState::cancelling:
      return "cancelling";
    case JobState::done:
      return "done";
    case JobState::failed:
      return "failed";
  }
  return "failed";
}

// The source loses its registry pointer, so its destructor ends nothing and the job keeps running
// under the new handle. The token is copied, which still shares the one flag.
Job::Job(Job&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      id_(other.id_),
      kind_(other.kind_),
      token_(other.token_) {}

Job::~Job() {
  fail();
}

void Job::succeed() {
  // Clearing registry_ before the call makes a later fail(), including the destructor's, do
  // nothing.
  if (auto* registry = std::exchange(registry_, nullptr)) registry->end(id_, JobState::done);
}

void Job::fail() {
  if (auto* registry = std::exchange(registry_, nullptr)) registry->end(id_, JobState::failed);
}

namespace {

bool is_live(JobState state) {
  return state == JobState::running || state == JobState::cancelling;
}

}  // namespace

Job JobRegistry::start(JobKind kind, int64_t subject) {
  util::MutexLock lock(mutex_);
  return add_running(kind, subject);
}

std::optional<Job> JobRegistry::start_alone(JobKind kind, int64_t subject) {
  util::MutexLock lock(mutex_);
  // A cancelling job still counts as busy, since its runner may be at work until it reports an
  // ending.
  const bool busy = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.info.kind == kind && entry.info.subject == subject && is_live(entry.info.state);
  });
  if (busy) return std::nullopt;
  // The optional is filled by moving from a temporary handle that is destroyed while mutex_ is
  // still held. The move has cleared its registry_, so its destructor does not call end(), which
  // would lock mutex_ again.
  return add_running(kind, subject);
}

Job JobRegistry::add_running(JobKind kind, int64_t subject) {
  const JobId id{next_id_++};
  CancelToken token;
  entries_.push_back({{id, kind, subject, JobState::running}, token});
  return Job(this, id, kind, std::move(token));
}

size_t JobRegistry::cancel(JobKind kind, int64_t subject) {
  util::MutexLock lock(mutex_);
  size_t asked = 0;
  for (auto& entry : entries_) {
    if (entry.info.kind != kind || entry.info.subject != subject || !is_live(entry.info.state)) {
      continue;
    }
    entry.token.cancel();
    // A job already cancelling is live as well, so a repeated request counts it again.
    entry.info.state = JobState::cancelling;
    ++asked;
  }
  return asked;
}

bool JobRegistry::cancel(JobId id) {
  util::MutexLock lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.info.id != id) continue;
    if (!is_live(entry.info.state)) return false;
    entry.token.cancel();
    entry.info.state = JobState::cancelling;
    return true;
  }
  return false;
}

std::optional<JobInfo> JobRegistry::find(JobId id) const {
  util::MutexLock lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.info.id == id) return entry.info;
  }
  return std::nullopt;
}

std::vector<JobInfo> JobRegistry::list() const {
  util::MutexLock lock(mutex_);
  std::vector<JobInfo> infos;
  infos.reserve(entries_.size());
  for (const auto& entry : entries_) infos.push_back(entry.info);
  return infos;
}

void JobRegistry::end(JobId id, JobState state) {
  util::MutexLock lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.info.id == id) entry.info.state = state;
  }
  // Forget the oldest ended jobs beyond the kept number; running ones always stay.
  size_t ended = std::count_if(entries_.begin(), entries_.end(),
                               [](const Entry& entry) { return !is_live(entry.info.state); });
  // Entries stand in start order, so the walk drops those started first. With 66 ended jobs and 64
  // kept, the first two ended entries go and live ones before them are stepped over.
  for (auto it = entries_.begin(); ended > kEndedKept && it != entries_.end();) {
    if (is_live(it->info.state)) {
      ++it;
    } else {
      it = entries_.erase(it);
      --ended;
    }
  }
}

JobRegistry& registry() {
  static JobRegistry* instance = new JobRegistry();  // outlives every worker thread
  return *instance;
}

}  // namespace jobs
