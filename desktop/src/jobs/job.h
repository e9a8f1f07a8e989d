// Jobs: the long operations (scan, ingest, export, upload, website build and publish,
// catalogue move, update), each with a typed id, a kind, the subject it works on and an
// explicit state, and the cancel token it checks.
//
// A job is started with `JobRegistry::start`, which answers the `Job` handle its runner owns.
// The runner checks `job.cancelled()` at the points its own header names, and ends the job with
// `succeed()` or `fail()`; a handle dropped while still running ends the job as failed. A cancel
// request reaches every running job of a kind and subject (a `cancel_scan` of a source), or one
// job by id; it never reaches a job started after it.
//
// States: running -> cancelling (asked to stop) -> done | failed; running -> done | failed.
//
// Threads: every member of the registry and of the token may be called from any thread. The
// registry's mutex is held for one lookup or update; a token is read without it. The `Job`
// handle itself is used by one thread at a time (its runner); its token may be shared with the
// runner's workers.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "util/mutex.h"

namespace jobs {

enum class JobKind {
  scan,
  ingest,
  export_copies,
  upload,
  site_build,
  site_publish,
  catalogue_move,
  update,
};
std::string_view name_of(JobKind kind);

enum class JobState { running, cancelling, done, failed };
std::string_view name_of(JobState state);

struct JobId {
  uint64_t value = 0;
  auto operator<=>(const JobId&) const = default;
};

// A shared stop request. Copies share one flag; a fresh token is not cancelled. The flag is an
// atomic read and written without any lock (no capability guards it): a worker checks it between
// files without waiting for anyone.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool cancelled() const noexcept { return flag_->load(std::memory_order_relaxed); }
  void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// What the registry tells about a job. `subject` is what the job works on (a scan's source
// id), 0 for a job without one.
struct JobInfo {
  JobId id;
  JobKind kind = JobKind::scan;
  int64_t subject = 0;
  JobState state = JobState::running;
  bool operator==(const JobInfo&) const = default;
};

class JobRegistry;

// The runner's handle of one job. Move-only.
class Job {
 public:
  Job(Job&& other) noexcept;
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();  // ends a job still running as failed

  JobId id() const { return id_; }
  JobKind kind() const { return kind_; }
  // The token to hand to the job's workers.
  const CancelToken& token() const { return token_; }
  bool cancelled() const noexcept { return token_.cancelled(); }

  // Ends the job as done / failed (a cancelled job that ends with a report of the work done is
  // done). Only the first ending counts.
  void succeed();
  void fail();

 private:
  friend class JobRegistry;
  Job(JobRegistry* registry, JobId id, JobKind kind, CancelToken token)
      : registry_(registry), id_(id), kind_(kind), token_(std::move(token)) {}

  JobRegistry* registry_;  // none once ended or moved from
  JobId id_;
  JobKind kind_;
  CancelToken token_;
};

class JobRegistry {
 public:
  // Registers a running job with a fresh token. Never fails.
  Job start(JobKind kind, int64_t subject = 0);
  // Registers a running job only when no job of the kind and subject is running or
  // cancelling (one at a time in the process); none otherwise. The test and the start are one
  // step, so two callers never both start.
  std::optional<Job> start_alone(JobKind kind, int64_t subject = 0);
  // Asks every running job of the kind and subject to stop; answers how many were asked.
  // Ended jobs and jobs started later are not touched.
  size_t cancel(JobKind kind, int64_t subject);
  // Asks one running job to stop; false when it is unknown or has ended.
  bool cancel(JobId id);
  // The job while it runs and for a while after it ended (the last 64 ended jobs are kept).
  std::optional<JobInfo> find(JobId id) const;
  // Running jobs and the kept ended ones, oldest first.
  std::vector<JobInfo> list() const;

 private:
  friend class Job;
  void end(JobId id, JobState state);
  Job add_running(JobKind kind, int64_t subject) REQUIRES(mutex_);

  struct Entry {
    JobInfo info;
    CancelToken token;
  };
  static constexpr size_t kEndedKept = 64;

  mutable util::Mutex mutex_;
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);
};

// The process-wide registry the features and their commands share.
JobRegistry& registry();

}  // namespace jobs
