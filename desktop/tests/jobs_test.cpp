// The jobs layer: states and cancel requests in the registry, the progress reporter's
// throttling, and the batch pool.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "jobs/batch_pool.h"
#include "jobs/job.h"
#include "jobs/progress.h"

namespace {

using jobs::JobKind;
using jobs::JobState;

// Subjects no other test uses: the registry is process-wide.
constexpr int64_t kSubject = 71001;

// Dereferences the lookup unchecked, so the registry must still hold the job. That is true here
// while it runs and just after it ends, but older ended jobs do get forgotten.
JobState state_of(const jobs::Job& job) {
  return jobs::registry().find(job.id())->state;
}

TEST(Jobs, EachJobEndsInTheStateItsRunnerGaveIt) {
  struct Case {
    const char* name;
    bool cancel;
    int ending;  // 0 succeed, 1 fail, 2 dropped
    JobState expected;
  };
  for (const Case& c :
       {Case{"done", false, 0, JobState::done}, Case{"failed", false, 1, JobState::failed},
        Case{"dropped while running", false, 2, JobState::failed},
        Case{"cancelled, then its report", true, 0, JobState::done},
        Case{"cancelled, then dropped", true, 2, JobState::failed}}) {
    SCOPED_TRACE(c.name);
    // The id is kept outside the inner block because the job object dies there, and its final
    // state can then only be asked for by id.
    jobs::JobId id;
    {
      jobs::Job job = jobs::registry().start(JobKind::ingest, kSubject);
      id = job.id();
      EXPECT_EQ(state_of(job), JobState::running);
      if (c.cancel) {
        EXPECT_TRUE(jobs::registry().cancel(id));
        EXPECT_EQ(state_of(job), JobState::cancelling);
        EXPECT_TRUE(job.cancelled());
      }
      if (c.ending == 0) job.succeed();
      if (c.ending == 1) job.fail();
      // For ending 0 this calls fail() after succeed(), and the state must stay done. With ending
      // 2 neither is called, so leaving the block destroys a job still running, and that alone
      // must record it as failed.
      if (c.ending != 2) job.fail();  // a second ending changes nothing
    }
    EXPECT_EQ(jobs::registry().find(id)->state, c.expected);
    EXPECT_FALSE(jobs::registry().cancel(id)) << "an ended job takes no cancel";
  }
}

TEST(Jobs, ACancelReachesTheRunningJobsOfItsKindAndSubjectOnly) {
  jobs::Job first = jobs::registry().start(JobKind::scan, kSubject + 1);
  jobs::Job second = jobs::registry().start(JobKind::scan, kSubject + 1);
  jobs::Job other_subject = jobs::registry().start(JobKind::scan, kSubject + 2);
  jobs::Job other_kind = jobs::registry().start(JobKind::ingest, kSubject + 1);
  // A copy of the token, as a worker would hold it. It must see a cancel made later through the
  // registry, so copies have to share one flag with the job.
  jobs::CancelToken worker_copy = first.token();

  // The return value counts the jobs reached: first and second match both kind and subject, while
  // the other two differ in one of them each.
  EXPECT_EQ(jobs::registry().cancel(JobKind::scan, kSubject + 1), 2u);
  EXPECT_TRUE(worker_copy.cancelled());
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(other_subject.cancelled());
  EXPECT_FALSE(other_kind.cancelled());

  first.succeed();
  second.succeed();
  // Both matching jobs have ended, so the same call now reaches none, though the jobs with another
  // subject or kind still run.
  EXPECT_EQ(jobs::registry().cancel(JobKind::scan, kSubject + 1), 0u);
  jobs::Job later = jobs::registry().start(JobKind::scan, kSubject + 1);
  EXPECT_FALSE(later.cancelled()) << "a cancel never reaches a job started after it";
  EXPECT_NE(later.id(), first.id());
}

TEST(Jobs, AJobStartedAloneWaitsForNoOtherOfItsKindAndSubject) {
  // The returned job must stay in a variable, since it holds its kind and subject only until it
  // ends or is destroyed.
  std::optional<jobs::Job> first = jobs::registry().start_alone(JobKind::ingest, kSubject + 4);
  ASSERT_TRUE(first);
  EXPECT_FALSE(jobs::registry().start_alone(JobKind::ingest, kSubject + 4)) << "one runs";
  // The job started here is a temporary that ends with the statement, so it blocks nothing later
  // in the test. The same goes for the next line.
  EXPECT_TRUE(jobs::registry().start_alone(JobKind::ingest, kSubject + 5)) << "other subject";
  EXPECT_TRUE(jobs::registry().start_alone(JobKind::export_copies, kSubject + 4)) << "other kind";

  jobs::registry().cancel(JobKind::ingest, kSubject + 4);
  EXPECT_FALSE(jobs::registry().start_alone(JobKind::ingest, kSubject + 4))
      << "a job asked to stop still runs until its runner ends it";
  first->succeed();
  EXPECT_TRUE(jobs::registry().start_alone(JobKind::ingest, kSubject + 4));
}

TEST(Jobs, EndedJobsAreForgottenOldestFirstWhileRunningOnesStay) {
  jobs::Job long_running = jobs::registry().start(JobKind::update, kSubject + 3);
  jobs::JobId oldest_ended;
  // One hundred jobs end in turn, so the first has 99 newer ended ones behind it when it is looked
  // up.
  for (int i = 0; i < 100; ++i) {
    jobs::Job job = jobs::registry().start(JobKind::upload, kSubject + 3);
    if (i == 0) oldest_ended = job.id();
    job.succeed();
  }
  EXPECT_FALSE(jobs::registry().find(oldest_ended));
  // This job is older than all the ended ones, so its survival shows that age alone does not
  // remove a job.
  EXPECT_EQ(jobs::registry().find(long_running.id())->state, JobState::running);
  // The bound is 73, below the 101 jobs started here, so it holds only if ended jobs are dropped.
  // The list may also include jobs from earlier tests in the same process.
  EXPECT_LE(jobs::registry().list().size(), 64u + 1u + 8u);
}

// Records what the reporter sends.
class Recorder : public jobs::EventSink {
 public:
  // Appends in call order without a lock, which suffices because the test calls the reporter from
  // its own thread only.
  void emit(std::string name, std::string payload) override {
    sent.emplace_back(std::move(name), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST(ProgressReporter, SendsFrequentUpdatesAtMostOncePerIntervalAndMilestonesAlways) {
  auto recorder = std::make_shared<Recorder>();
  // The clock's lambda copies this pointer, so changing the value moves the reporter's time
  // without any sleeping. Values are in milliseconds.
  auto now = std::make_shared<int64_t>(1000);
  int clock_reads = 0;
  jobs::ProgressReporter reporter(jobs::Events(recorder), "ingest-progress",
                                  std::chrono::milliseconds(100), [now, &clock_reads] {
                                    ++clock_reads;
                                    return jobs::TimePoint(std::chrono::milliseconds(*now));
                                  });
  int built = 0;
  // Passes a callable rather than a finished payload, so that built rises only when the reporter
  // really asks for the content.
  auto offer = [&](int n) {
    return reporter.offer([&] {
      ++built;
      return util::OrderedJson{{"done", n}};
    });
  };
  // Starting reads the clock at 1000 and opens the first interval, which is why the offer at 0 is
  // refused. The one at 100 goes out and restarts the interval, so 150 and 199 are 50 and 99 ms in
  // and refused, and 200 is again a full 100.
  reporter.start();
  // (time since start in ms, whether the update goes out)
  for (const auto& [at, sent] : std::vector<std::pair<int64_t, bool>>{
           {0, false}, {99, false}, {100, true}, {150, false}, {199, false}, {200, true}}) {
    *now = 1000 + at;
    EXPECT_EQ(offer(static_cast<int>(at)), sent) << at;
  }
  EXPECT_EQ(built, 2) << "a skipped update builds no payload";
  reporter.send(util::OrderedJson{{"done", "last"}});
  reporter.send_also("ingest-preview", util::OrderedJson{{"sets", 1}});
  EXPECT_EQ(clock_reads, 7) << "one read to start, one per update, none for milestones";
  *now = 1000 + 250;
  // 250 is only 50 ms after the last accepted offer at 200, so it is refused and adds nothing to
  // the record below.
  EXPECT_FALSE(offer(250)) << "a milestone leaves the interval as it was";

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ingest-progress", R"({"done":100})"},
      {"ingest-progress", R"({"done":200})"},
      {"ingest-progress", R"({"done":"last"})"},
      {"ingest-preview", R"({"sets":1})"}};
  EXPECT_EQ(recorder->sent, expected);
}

TEST(BatchPool, RunsEveryIndexOnceAndHandsBackTheFirstFailure) {
  auto pool = jobs::BatchPool::create(3);
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->size(), 3u);
  // Atomic because pool threads write them. Reading them after the call relies on for_each_index
  // returning only once every task is done.
  std::vector<std::atomic<int>> runs(1000);
  (*pool)->for_each_index(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
  for (const auto& count : runs) ASSERT_EQ(count.load(), 1);

  // Index 7 throws before it counts itself, so 50 indexes leave 49. The exception has to reach the
  // caller only after the rest have run, or this count could be short.
  std::atomic<int> finished{0};
  EXPECT_THROW((*pool)->for_each_index(50,
                                       [&](size_t i) {
                                         if (i == 7) throw std::runtime_error("seven");
                                         finished.fetch_add(1);
                                       }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 49) << "the other tasks still ran";
  (*pool)->for_each_index(0, [](size_t) { FAIL(); });
}

TEST(BatchPool, WorkerCountsAreBounded) {
  // Zero leaves the number of workers to the pool, so only the range can be checked, not an exact
  // size.
  auto automatic = jobs::BatchPool::create(0);
  ASSERT_TRUE(automatic);
  EXPECT_GE((*automatic)->size(), 1u);
  EXPECT_LE((*automatic)->size(), jobs::BatchPool::kMaxWorkers);
  // One above the limit gives an error instead of being lowered to the limit.
  auto too_many = jobs::BatchPool::create(jobs::BatchPool::kMaxWorkers + 1);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "at most 64 workers");
}

}  // namespace
