// Catalogue query benchmark: a generated catalogue of 1,000,000 photos in 5 sources and 2,000
// sets (about 200 bytes of IPTC JSON each, 0.1% of captions holding a rare word, 30% with a GPS
// position, capture dates spread over ten years), the start-up on it, the time of every query
// the grid, the sidebar, the search and the map make with SQLite's query plan of each, and the
// removal of a large source. Each figure is printed beside its target and the sqlite3 shell's
// time for the plain statement (as the query was first written) on the same file.
//
//   bench_catalogue [--photos N] [--work FOLDER] [--runs R] [--only queries|removal]
//
// The catalogue is generated once into FOLDER/catalogue.db and reused while it holds N photos;
// the generation is not part of any figure.
#include <sqlite3.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/query.h"
#include "sources/sources.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 5;
constexpr int kSets = 2000;
constexpr const char* kRareWord = "zebracrossing";  // in 0.1% of the captions

const char* const kWords[] = {"match",   "goal",    "crowd",  "stadium", "keeper",
                              "referee", "coach",   "press",  "night",   "rain",
                              "final",   "derby",   "fans",   "tunnel",  "bench",
                              "corner",  "penalty", "trophy", "parade",  "street"};

std::int64_t count_photos_in(const char* sql) {
  auto guard = db::conn();
  return guard.query_row(sql, {}, [](db::Row& row) { return row.integer(0); }).value_or(-1);
}

void generate(std::int64_t photos) {
  std::mt19937_64 random(20261217);
  auto guard = db::conn();
  auto tx = guard.begin();
  if (!tx) throw std::runtime_error(tx.error().message());
  for (int s = 1; s <= kSources; ++s) {
    (void)guard.execute(
        "INSERT INTO sources (id, label, root_path, kind) VALUES (?1, ?2, ?3, 'local')",
        {s, fmt::format("Archive {}", s), fmt::format("/srv/archive-{}", s)});
  }
  auto insert = guard.prepare(
      "INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name, size_bytes, "
      "mime, width, height, taken_at, imported_at, iptc_json, thumb_ready, is_video, rating, "
      "color_label, lat, lon, is_360, file_created, file_mtime, hidden) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23)");
  if (!insert) throw std::runtime_error(insert.error().message());
  const std::int64_t start = 1420070400;  // 2015-01-01
  const std::int64_t span = 10LL * 365 * 86400;
  for (std::int64_t id = 1; id <= photos; ++id) {
    const int source = static_cast<int>((id - 1) % kSources) + 1;
    const int set = static_cast<int>(random() % (kSets / kSources));
    const std::string set_name = fmt::format("2019-{:04} Assignment", set + (source - 1) * 400);
    const std::string filename = fmt::format("IMG_{:07}.JPG", id);
    const std::int64_t when = start + static_cast<std::int64_t>(random() % span);
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    const bool undated = random() % 20 == 0;
    std::string caption;
    for (int w = 0; w < 8; ++w) {
      caption += kWords[random() % std::size(kWords)];
      caption += ' ';
    }
    if (id % 1000 == 7) caption += kRareWord;
    const std::string iptc = fmt::format(
        R"({{"byline":"A. Photographer","caption":"{}","city":"Manchester","country":"United Kingdom","headline":"{}"}})",
        caption, kWords[id % std::size(kWords)]);
    const bool gps = random() % 10 < 3;
    const char* labels[] = {nullptr, nullptr, nullptr, "Red", "Green", "Blue"};
    const char* label = labels[random() % std::size(labels)];
    db::Params params = {id,
                         fmt::format("{:064x}", id),
                         source,
                         set_name + "/" + filename,
                         filename,
                         set_name,
                         static_cast<std::int64_t>(4'000'000 + random() % 20'000'000),
                         "image/jpeg",
                         6000,
                         4000,
                         undated ? db::Value() : db::Value(std::string(date)),
                         "2025-01-01 00:00:00",
                         iptc,
                         1,
                         random() % 50 == 0,
                         static_cast<std::int64_t>(random() % 6),
                         label ? db::Value(label) : db::Value(),
                         gps ? db::Value(50.0 + (random() % 1000) / 1000.0) : db::Value(),
                         gps ? db::Value(-2.0 + (random() % 1000) / 1000.0) : db::Value(),
                         random() % 100 == 0,
                         std::string(date),
                         std::string(date),
                         random() % 100 == 0};
    if (auto done = insert->run(params); !done) throw std::runtime_error(done.error().message());
  }
  (void)guard.execute("INSERT INTO collections (id, name) VALUES (1, 'Picks')");
  (void)guard.execute(
      "INSERT INTO collection_photos (collection_id, photo_id) SELECT 1, id FROM photos "
      "WHERE id % 2000 = 3");
  if (auto committed = tx->commit(); !committed) {
    throw std::runtime_error(committed.error().message());
  }
}

struct Measure {
  std::string name;
  std::function<std::string()> run;  // answers a short description of the result
  std::string sql;                   // for the plan
  db::Params params;
  double target_ms;
  // The plain statement as the query was first written (no index hints, no search index),
  // values in place, timed in the sqlite3 shell on the same file for comparison.
  std::string plain_sql;
  double plain_ms = -1;
};

void print_plan(const std::string& sql, const db::Params& params) {
  auto guard = db::conn();
  auto plan =
      guard.query("EXPLAIN QUERY PLAN " + sql, params, [](db::Row& row) { return row.text(3); });
  if (!plan) {
    std::printf("    plan: %s\n", plan.error().message().c_str());
    return;
  }
  for (const auto& line : *plan) std::printf("    plan: %s\n", line.c_str());
}

// Times every plain statement in one sqlite3 shell on the catalogue file (read-only, its
// output discarded): the median of `runs` runs each.
void time_plain_statements(const fs::path& file, std::vector<Measure>& measures, int runs) {
  const fs::path script = file.parent_path() / "plain.sql";
  {
    std::FILE* out = std::fopen(script.c_str(), "w");
    if (!out) return;
    std::fputs(".timer on\n.output /dev/null\n", out);
    for (const Measure& m : measures) {
      for (int r = 0; r < runs && !m.plain_sql.empty(); ++r)
        std::fprintf(out, "%s;\n", m.plain_sql.c_str());
    }
    std::fclose(out);
  }
  const std::string command =
      fmt::format("sqlite3 -readonly '{}' < '{}' 2>&1", file.string(), script.string());
  std::FILE* shell = popen(command.c_str(), "r");
  if (!shell) return;
  std::vector<double> times;
  char line[512];
  while (std::fgets(line, sizeof line, shell)) {
    double real = 0;
    if (std::sscanf(line, "Run Time: real %lf", &real) == 1) times.push_back(real * 1000);
  }
  pclose(shell);
  fs::remove(script);
  size_t next = 0;
  for (Measure& m : measures) {
    if (m.plain_sql.empty()) continue;
    if (next + runs > times.size()) return;  // the shell failed part-way: leave the rest unknown
    std::vector<double> mine(times.begin() + next, times.begin() + next + runs);
    next += runs;
    std::sort(mine.begin(), mine.end());
    m.plain_ms = mine[mine.size() / 2];
  }
}

// CPU time of the calling thread (user and system): on a shared machine it tells more than the
// wall clock about the work a step does.
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median_ms(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The start-up and every query; answers the number of targets missed, or -1 when the catalogue
// cannot be opened.
int run_queries(const fs::path& work, std::int64_t photos, int runs) {
  const fs::path file = work / db::kDatabaseFileName;

  if (auto opened = db::init_at(work); !opened) {
    std::fprintf(stderr, "cannot open the catalogue: %s\n", opened.error().long_form().c_str());
    return -1;
  }
  if (count_photos_in("SELECT count(*) FROM photos") != photos) {
    std::printf("generating %lld photos in %s ...\n", static_cast<long long>(photos), work.c_str());
    {
      auto guard = db::conn();
      (void)guard.execute_batch(
          "DELETE FROM collections; DELETE FROM photos; DELETE FROM sources;");
    }
    auto begun = Clock::now();
    generate(photos);
    std::printf("generated in %.1f s (kept for the next runs)\n",
                std::chrono::duration<double>(Clock::now() - begun).count());
  } else {
    std::printf("reusing the catalogue of %lld photos in %s\n", static_cast<long long>(photos),
                work.c_str());
  }
  {
    // A catalogue made by an older build gets its indexes here, as the application does in the
    // background after its window is up.
    auto begun = Clock::now();
    (void)db::make_missing_indexes([&](const db::IndexProgress& index) {
      if (!index.made) return;
      std::printf("  index %.*s made (%d of %d) at %.1f s\n", static_cast<int>(index.name.size()),
                  index.name.data(), index.number, index.missing,
                  std::chrono::duration<double>(Clock::now() - begun).count());
    });
    (void)photos::tend_search_index();
    std::printf("query indexes made and search index tended in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - begun).count());
  }
  db::close_for_tests();

  // The start-up as a user meets it: opening the catalogue, then what the window asks first.
  auto open_begun = Clock::now();
  if (auto reopened = db::init_at(work); !reopened) return -1;
  const double open_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - open_begun).count();
  auto screen_begun = Clock::now();
  (void)sources::list_all();
  (void)photos::count({});
  (void)photos::list({}, photos::SortOrder::DateDesc, 500, 0);
  const double screen_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - screen_begun).count();
  std::printf(
      "opening the catalogue: %.0f ms; then list_sources, count_photos and the first "
      "grid page: %.0f ms  (together target < 1000 ms)  %s\n\n",
      open_ms, screen_ms, open_ms + screen_ms < 1000 ? "ok" : "MISS");

  photos::Filters none;
  photos::Filters date_range;
  date_range.date_from = "2020-03-01";
  date_range.date_to = "2020-03-31";
  photos::Filters search;
  search.query = kRareWord;
  photos::Filters one_set;
  one_set.source_id = db::SourceId(1);
  one_set.set_name = "2019-0007 Assignment";
  photos::Filters one_source;
  one_source.source_id = db::SourceId(1);
  photos::Filters picks;
  picks.collection_id = db::CollectionId(1);
  const db::SourceId big_source(1);

  // The conditions of the plain statements, values in place.
  const std::string visible = " AND hidden = 0";
  const std::string in_source = " AND source_id = 1" + visible;
  const std::string in_set = " AND source_id = 1 AND set_name = '2019-0007 Assignment'" + visible;
  const std::string in_picks =
      " AND id IN (SELECT photo_id FROM collection_photos WHERE collection_id = 1)" + visible;
  const std::string in_march =
      " AND DATE(COALESCE(taken_at, imported_at)) >= DATE('2020-03-01') AND "
      "DATE(COALESCE(taken_at, imported_at)) <= DATE('2020-03-31')" +
      visible;
  const std::string rare = fmt::format(
      " AND (filename LIKE '%{0}%' ESCAPE '\\' OR iptc_json LIKE '%{0}%' ESCAPE '\\')", kRareWord);
  const std::string with_rare_word = rare + visible;
  constexpr const char* kColumns =
      "id, sha256, source_id, relative_path, filename, set_name, size_bytes, mime, width, "
      "height, taken_at, imported_at, iptc_json, thumb_ready, is_online, is_video, rating, "
      "color_label, is_360, hidden, corrupt";
  auto plain_list = [&](const std::string& conditions, std::optional<std::string> sort,
                        std::int64_t offset) {
    return fmt::format("SELECT {} FROM photos WHERE 1=1{} {} LIMIT 500 OFFSET {}", kColumns,
                       conditions, photos::order_by(photos::sort_from_text(sort.value_or(""))),
                       offset);
  };
  auto plain_count = [](const std::string& conditions) {
    return "SELECT COUNT(*) FROM photos WHERE 1=1" + conditions;
  };

  auto list_measure = [&](std::string name, photos::Filters f, const std::string& conditions,
                          std::optional<std::string> sort, std::int64_t offset, double target) {
    const photos::SortOrder order = photos::sort_from_text(sort.value_or(""));
    photos::Query q = photos::list_query(f, order, 500, offset);
    return Measure{name,
                   [f, order, offset] {
                     auto r = photos::list(f, order, 500, offset);
                     return r ? fmt::format("{} photos", r->size()) : r.error().message();
                   },
                   q.sql,
                   q.params,
                   target,
                   plain_list(conditions, sort, offset)};
  };
  auto count_measure = [&](std::string name, photos::Filters f, const std::string& conditions,
                           double target) {
    photos::Query q = photos::count_query(f);
    return Measure{name,
                   [f] {
                     auto r = photos::count(f);
                     return r ? fmt::format("{}", *r) : r.error().message();
                   },
                   q.sql,
                   q.params,
                   target,
                   plain_count(conditions)};
  };

  std::vector<Measure> measures = {
      list_measure("grid page (default)", none, visible, std::nullopt, 0, 30),
      count_measure("count_photos", none, visible, 30),
  };
  for (const char* sort : {"date-desc", "date-asc", "name-asc", "name-desc", "size-asc",
                           "size-desc", "rating-asc", "rating-desc"}) {
    measures.push_back(
        list_measure(fmt::format("page at 500,000, {}", sort), none, visible, sort, 500'000, 30));
  }
  for (Measure m : {
           list_measure("grid page, name-asc", none, visible, "name-asc", 0, 30),
           list_measure("source page (200,000 photos)", one_source, in_source, std::nullopt, 0, 30),
           count_measure("source count", one_source, in_source, 30),
           list_measure("set page (one set of 400)", one_set, in_set, std::nullopt, 0, 30),
           count_measure("set count", one_set, in_set, 30),
           list_measure("collection page (500 members)", picks, in_picks, std::nullopt, 0, 30),
           list_measure("date range page (one month)", date_range, in_march, std::nullopt, 0, 30),
           count_measure("date range count", date_range, in_march, 30),
           list_measure("search 0.1% page", search, with_rare_word, std::nullopt, 0, 50),
           count_measure("search 0.1% count", search, with_rare_word, 50),
       }) {
    measures.push_back(std::move(m));
  }
  measures.push_back(Measure{
      "list_sources",
      [] {
        auto r = sources::list_all();
        return r ? fmt::format("{} sources", r->size()) : r.error().message();
      },
      "SELECT s.id, (SELECT COUNT(*) FROM photos p WHERE p.source_id = s.id AND p.hidden = 0) "
      "FROM sources s ORDER BY s.label",
      {},
      30,
      "SELECT s.id, s.label, s.root_path, s.kind, s.active, s.last_seen_at, s.created_at, "
      "(SELECT COUNT(*) FROM photos p WHERE p.source_id = s.id AND p.hidden = 0) FROM sources s "
      "ORDER BY s.label"});
  const std::string sets_sql =
      "SELECT COALESCE(set_name, '') AS n, COUNT(*) AS c, MAX(COALESCE(taken_at, "
      "file_created)) AS latest FROM photos WHERE source_id = 1 GROUP BY n ORDER BY n = "
      "'' ASC, n COLLATE NOCASE ASC";
  measures.push_back(Measure{"list_sets (200,000-photo source)",
                             [big_source] {
                               auto r = photos::sets_for_source(big_source);
                               return r ? fmt::format("{} sets", r->size()) : r.error().message();
                             },
                             sets_sql,
                             {},
                             500,
                             sets_sql});
  {
    auto guard = db::conn();
    photos::Query facets = photos::count_query(search);  // for the plan of the search itself
    measures.push_back(Measure{
        "search_facets",
        [] {
          auto r = photos::search_facets(kRareWord);
          return r ? fmt::format("{} facets", r->size()) : r.error().message();
        },
        facets.sql, facets.params, 50,
        fmt::format("SELECT p.source_id, s.label, COALESCE(p.set_name, '') AS sn, COUNT(*) AS c "
                    "FROM photos p JOIN sources s ON s.id = p.source_id WHERE p.filename LIKE "
                    "'%{0}%' ESCAPE '\\' OR p.iptc_json LIKE '%{0}%' ESCAPE '\\' GROUP BY "
                    "p.source_id, sn ORDER BY c DESC, s.label ASC, sn ASC",
                    kRareWord)});
  }
  const std::string pins_sql =
      "SELECT p.id, p.sha256, p.filename, p.lat, p.lon, p.thumb_ready, p.is_video, p.source_id, "
      "p.taken_at, p.size_bytes, p.width, p.height FROM photos p WHERE p.lat IS NOT NULL AND "
      "p.lon IS NOT NULL AND p.hidden = 0 ORDER BY p.taken_at, p.id";
  measures.push_back(Measure{"list_gps_photos (answer text)",
                             [] {
                               auto r = photos::gps_pins_json(std::nullopt, std::nullopt);
                               if (!r) return r.error().message();
                               return fmt::format("{} MB", r->text.size() / 1'000'000);
                             },
                             pins_sql,
                             {},
                             1500,
                             pins_sql});

  std::printf("catalogue: %lld photos, %d sources, %d sets; median of %d runs each\n\n",
              static_cast<long long>(photos), kSources, kSets, runs);
  db::close_for_tests();  // the shell reads the file alone
  time_plain_statements(file, measures, runs);
  if (auto reopened = db::init_at(work); !reopened) return -1;

  int missed = 0;
  std::printf("%-36s %10s %10s %12s %14s\n", "", "median", "first", "target", "plain (shell)");
  for (const Measure& m : measures) {
    std::vector<double> times;
    std::string result;
    for (int r = 0; r < runs; ++r) {
      auto begun = Clock::now();
      result = m.run();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    }
    const double first = times.front();
    const double median = median_ms(times);
    const bool ok = median < m.target_ms;
    if (!ok) ++missed;
    std::printf("%-36s %7.1f ms %7.1f ms  < %6.0f ms %9.1f ms  %s  (%s)\n", m.name.c_str(), median,
                first, m.target_ms, m.plain_ms, ok ? "ok  " : "MISS", result.c_str());
    print_plan(m.sql, m.params);
  }
  db::close_for_tests();
  return missed;
}

// Removes source 1 of the catalogue in `folder` while another user of the catalogue (the
// window) asks a one-row query again and again, and prints the figures: the removal as the
// command answers it (the photo rows left to a worker), then the worker's deletion of those
// rows, each with the longest wait of the other query for the lock, which is how long either
// held it at a time. Answers 1 when the removal misses its target, -1 when it cannot run.
int time_removal(const fs::path& folder, const std::string& what, double plain_seconds,
                 double plain_cpu) {
  if (auto opened = db::init_at(folder); !opened) return -1;
  bool worker_asked = false;
  photos::set_removal_runner([&worker_asked] { worker_asked = true; });
  std::atomic<int> phase{0};  // 0 the removal, 1 the worker's deletion, 2 done
  std::array<double, 2> longest_wait_ms{};
  std::thread window([&] {
    for (int now = phase.load(); now < 2; now = phase.load()) {
      auto asked = Clock::now();
      {
        auto guard = db::conn();
        longest_wait_ms[now] =
            std::max(longest_wait_ms[now],
                     std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        (void)guard.query_row("SELECT count(*) FROM sources", {},
                              [](db::Row& row) { return row.integer(0); });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const double cpu_before = thread_cpu_seconds();
  auto begun = Clock::now();
  auto removed = sources::remove(db::SourceId(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  const double cpu = thread_cpu_seconds() - cpu_before;
  phase.store(1);
  const double worker_cpu_before = thread_cpu_seconds();
  auto worker_begun = Clock::now();
  auto finished = photos::finish_removals();
  const double worker_seconds = std::chrono::duration<double>(Clock::now() - worker_begun).count();
  const double worker_cpu = thread_cpu_seconds() - worker_cpu_before;
  phase.store(2);
  window.join();
  photos::set_removal_runner({});
  const std::int64_t left = count_photos_in("SELECT count(*) FROM photos WHERE source_id = 1");
  const bool removal_ok = seconds < 2.0 && removed && finished && worker_asked && left == 0;
  std::printf("\n%s: %.2f s (cpu %.2f s)  target < 2 s  ", what.c_str(), seconds, cpu);
  if (plain_seconds >= 0)
    std::printf("plain (shell) %.2f s (cpu %.2f s)  ", plain_seconds, plain_cpu);
  std::printf("%s  (%s); longest wait of another query %.0f ms\n", removal_ok ? "ok" : "MISS",
              removed ? "removed" : removed.error().message().c_str(), longest_wait_ms[0]);
  std::printf(
      "  then the photo rows deleted in the background: %.2f s (cpu %.2f s)  (%s, %lld "
      "left); longest wait of another query %.0f ms\n",
      worker_seconds, worker_cpu, finished ? "deleted" : finished.error().message().c_str(),
      static_cast<long long>(left), longest_wait_ms[1]);
  db::close_for_tests();
  fs::remove_all(folder);
  return removal_ok ? 0 : 1;
}

// What the removed source's photos are linked to: every one in one collection, every other one
// in a second, and every hundredth photo of the catalogue in a tearsheet.
void add_removal_links(db::Guard& guard) {
  (void)guard.execute_batch(
      "INSERT INTO collections (name) VALUES ('Removal: all'), ('Removal: some');"
      "INSERT INTO collection_photos (collection_id, photo_id) SELECT c.id, p.id FROM "
      "collections c, photos p WHERE c.name = 'Removal: all' AND p.source_id = 1;"
      "INSERT INTO collection_photos (collection_id, photo_id) SELECT c.id, p.id FROM "
      "collections c, photos p WHERE c.name = 'Removal: some' AND p.source_id = 1 AND "
      "p.id % 2 = 0;"
      "INSERT INTO tearsheets (title) VALUES ('Removal');"
      "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) SELECT t.id, p.id FROM "
      "tearsheets t, photos p WHERE t.title = 'Removal' AND p.id % 100 = 0;");
}

// Removing a large source; answers the targets missed, -1 when it cannot run. The source goes
// with its memberships and tearsheet links, first on a catalogue of its own rebuilt each run
// whose source holds one run of ids in the order of its names and dates (a card imported at
// once; the plain DELETE is timed in the shell on a copy made beforehand), then from a copy of
// the generated catalogue, whose first source's photos are spread over the whole id range with
// dates, sizes and ratings in no order, with as many memberships added.
int run_removal(const fs::path& work, std::int64_t photos) {
  const fs::path removal = work / "removal";
  fs::remove_all(removal);
  if (auto opened = db::init_at(removal); !opened) return -1;
  const std::int64_t removed_photos = std::min<std::int64_t>(photos / 5, 200'000);
  {
    auto guard = db::conn();
    auto tx = guard.begin();
    (void)guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 'Card', '/media/card'), "
        "(2, 'Other', '/media/other');");
    auto insert = guard.prepare(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, taken_at, iptc_json) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)");
    for (std::int64_t id = 1; id <= removed_photos + removed_photos / 4; ++id) {
      (void)insert->run({id, fmt::format("{:064x}", id), id <= removed_photos ? 1 : 2,
                         fmt::format("IMG_{:07}.JPG", id),
                         fmt::format("2020-01-01 00:00:{:02}", id % 60),
                         R"({"caption":"A caption of some length","city":"Manchester"})"});
    }
    add_removal_links(guard);
    (void)tx->commit();
  }
  db::close_for_tests();
  const fs::path removal_copy = work / "removal-plain.db";
  fs::copy_file(removal / db::kDatabaseFileName, removal_copy,
                fs::copy_options::overwrite_existing);
  double plain_seconds = -1;
  double plain_cpu = -1;
  {
    const std::string command = fmt::format(
        "printf '.timer on\\nPRAGMA foreign_keys = ON;\\nDELETE FROM sources WHERE id = 1;\\n' | "
        "sqlite3 '{}' 2>&1",
        removal_copy.string());
    if (std::FILE* shell = popen(command.c_str(), "r")) {
      char line[512];
      double real = 0, user = 0, sys = 0;
      while (std::fgets(line, sizeof line, shell)) {
        if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) {
          plain_seconds = real;
          plain_cpu = user + sys;
        }
      }
      pclose(shell);
    }
  }
  fs::remove(removal_copy);
  const int missed =
      time_removal(removal,
                   fmt::format("remove a source of {} photos in one run of ids with {} memberships",
                               removed_photos, removed_photos + removed_photos / 2),
                   plain_seconds, plain_cpu);
  if (missed < 0) return missed;

  // From a copy of the generated catalogue, when there is one of this size.
  const fs::path spread = work / "removal-spread";
  fs::remove_all(spread);
  fs::create_directories(spread);
  {
    if (auto opened = db::init_at(work); !opened) return -1;
    const bool generated = count_photos_in("SELECT count(*) FROM photos") == photos;
    db::close_for_tests();  // the copy is of the database file alone
    if (!generated) {
      std::printf(
          "\n(no generated catalogue of %lld photos in %s: the removal from it is left "
          "out)\n",
          static_cast<long long>(photos), work.c_str());
      return missed;
    }
  }
  fs::copy_file(work / db::kDatabaseFileName, spread / db::kDatabaseFileName);
  if (auto opened = db::init_at(spread); !opened) return -1;
  std::int64_t spread_photos = 0;
  {
    auto guard = db::conn();
    auto tx = guard.begin();
    add_removal_links(guard);
    (void)tx->commit();
    spread_photos = guard
                        .query_row("SELECT count(*) FROM photos WHERE source_id = 1", {},
                                   [](db::Row& row) { return row.integer(0); })
                        .value_or(-1);
  }
  db::close_for_tests();
  const int spread_missed =
      time_removal(spread,
                   fmt::format("remove a source of {} photos spread over {} with {} memberships",
                               spread_photos, photos, spread_photos + spread_photos / 2),
                   -1, -1);
  if (spread_missed < 0) return spread_missed;
  return missed + spread_missed;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t photos = 1'000'000;
  fs::path work = "/tmp/cresk-bench-catalogue";
  int runs = 5;
  std::string only;  // "queries" or "removal": that half alone
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--photos")
      photos = std::atoll(argv[i + 1]);
    else if (flag == "--work")
      work = argv[i + 1];
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (flag == "--only")
      only = argv[i + 1];
  }
  int missed = 0;
  if (only.empty() || only == "queries") {
    const int queries_missed = run_queries(work, photos, runs);
    if (queries_missed < 0) return 1;
    missed += queries_missed;
  }
  if (only.empty() || only == "removal") {
    const int removal_missed = run_removal(work, photos);
    if (removal_missed < 0) return 1;
    missed += removal_missed;
  }
  std::printf("\n%d targets missed\n", missed);
  return 0;
}
