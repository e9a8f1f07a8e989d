// Catalogue query benchmark: a generated catalogue of 1,000,000 photos in 5 sources and 2,000
// sets (about 200 bytes of IPTC JSON each, 30% with a GPS position, capture dates spread over
// ten years), and the time of every query the grid, the sidebar and the search make, with
// SQLite's query plan of each.
//
//   bench_catalogue [--photos N] [--work FOLDER] [--runs R]
//
// The catalogue is generated once into FOLDER/catalogue.db and reused while it holds N photos.
// Targets on the development machine: grid pages and counts under 50 ms, list_sources under
// 50 ms, the 0.1% search under 500 ms.
#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  std::int64_t photos = 1'000'000;
  fs::path work = "/tmp/cresk-bench-catalogue";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--photos")
      photos = std::atoll(argv[i + 1]);
    else if (flag == "--work")
      work = argv[i + 1];
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
  }

  const auto open_begun = Clock::now();
  if (auto opened = db::init_at(work); !opened) {
    std::fprintf(stderr, "cannot open the catalogue: %s\n", opened.error().long_form().c_str());
    return 1;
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
    std::printf("generated in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - begun).count());
    // The start-up of the application on this catalogue, as a user would meet it.
    db::close_for_tests();
    if (auto reopened = db::init_at(work); !reopened) return 1;
  }

  std::printf("opening the catalogue (start-up work included): %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - open_begun).count());

  photos::Filters none;
  photos::Filters date_range;
  date_range.date_from = "2020-03-01";
  date_range.date_to = "2020-03-31";
  photos::Filters search;
  search.query = kRareWord;
  photos::Filters one_set;
  one_set.source_id = 1;
  one_set.set_name = "2019-0007 Assignment";
  photos::Filters one_source;
  one_source.source_id = 1;
  photos::Filters picks;
  picks.collection_id = 1;
  const std::int64_t big_source = 1;

  auto list_measure = [](std::string name, photos::Filters f, std::int64_t offset) {
    photos::Query q = photos::list_query(f, std::nullopt, 500, offset);
    return Measure{name,
                   [f, offset] {
                     auto r = photos::list(f, std::nullopt, 500, offset);
                     return r ? fmt::format("{} photos", r->size()) : r.error().message();
                   },
                   q.sql, q.params, 50};
  };
  auto sorted_measure = [](std::string name, std::string sort, std::int64_t offset) {
    photos::Query q = photos::list_query({}, sort, 500, offset);
    return Measure{name,
                   [sort, offset] {
                     auto r = photos::list({}, sort, 500, offset);
                     return r ? fmt::format("{} photos", r->size()) : r.error().message();
                   },
                   q.sql, q.params, 50};
  };
  auto count_measure = [](std::string name, photos::Filters f, double target) {
    photos::Query q = photos::count_query(f);
    return Measure{name,
                   [f] {
                     auto r = photos::count(f);
                     return r ? fmt::format("{}", *r) : r.error().message();
                   },
                   q.sql, q.params, target};
  };

  std::vector<Measure> measures = {
      list_measure("grid page (default)", none, 0),
      list_measure("grid page at offset 500,000", none, 500'000),
      count_measure("count_photos", none, 50),
      sorted_measure("grid page, date-asc", "date-asc", 0),
      sorted_measure("grid page, name-asc", "name-asc", 0),
      sorted_measure("grid page, name-desc at 500,000", "name-desc", 500'000),
      sorted_measure("grid page, size-desc", "size-desc", 0),
      sorted_measure("grid page, rating-desc", "rating-desc", 0),
      sorted_measure("grid page, rating-asc", "rating-asc", 0),
      list_measure("source page (200,000 photos)", one_source, 0),
      count_measure("source count", one_source, 50),
      list_measure("set page (one set of 400)", one_set, 0),
      count_measure("set count", one_set, 50),
      list_measure("collection page (500 members)", picks, 0),
      list_measure("date range page (one month)", date_range, 0),
      count_measure("date range count", date_range, 50),
      Measure{"search 0.1% page",
              [search] {
                auto r = photos::list(search, std::nullopt, 500, 0);
                return r ? fmt::format("{} photos", r->size()) : r.error().message();
              },
              photos::list_query(search, std::nullopt, 500, 0).sql,
              photos::list_query(search, std::nullopt, 500, 0).params, 500},
      count_measure("search 0.1% count", search, 500),
      Measure{"list_sources",
              [] {
                auto r = sources::list_all();
                return r ? fmt::format("{} sources", r->size()) : r.error().message();
              },
              "SELECT s.id, (SELECT COUNT(*) FROM photos p WHERE p.source_id = s.id AND "
              "p.hidden = 0) FROM sources s ORDER BY s.label",
              {},
              50},
      Measure{"list_sets (200,000-photo source)",
              [big_source] {
                auto r = photos::sets_for_source(big_source);
                return r ? fmt::format("{} sets", r->size()) : r.error().message();
              },
              "SELECT COALESCE(set_name, '') AS n, COUNT(*) AS c, MAX(COALESCE(taken_at, "
              "file_created)) AS latest FROM photos WHERE source_id = ?1 GROUP BY n ORDER BY n = "
              "'' ASC, n COLLATE NOCASE ASC",
              {big_source},
              500},
      Measure{"search_facets",
              [] {
                auto r = photos::search_facets(kRareWord);
                return r ? fmt::format("{} facets", r->size()) : r.error().message();
              },
              "SELECT p.source_id, s.label, COALESCE(p.set_name, '') AS sn, COUNT(*) AS c FROM "
              "photos p NOT INDEXED JOIN sources s ON s.id = p.source_id WHERE p.filename LIKE ?1 "
              "ESCAPE '\\' "
              "OR p.iptc_json LIKE ?2 ESCAPE '\\' GROUP BY p.source_id, sn ORDER BY c DESC, "
              "s.label ASC, sn ASC",
              {"%zebracrossing%", "%zebracrossing%"},
              500},
  };

  std::printf(
      "catalogue: %lld photos, %d sources, %d sets; %d runs each (first run shown "
      "separately)\n\n",
      static_cast<long long>(photos), kSources, kSets, runs);
  int missed = 0;
  for (const Measure& m : measures) {
    std::vector<double> times;
    std::string result;
    for (int r = 0; r < runs; ++r) {
      auto begun = Clock::now();
      result = m.run();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const bool ok = median < m.target_ms;
    if (!ok) ++missed;
    std::printf("%-34s median %8.1f ms  first %8.1f ms  target < %4.0f ms  %s  (%s)\n",
                m.name.c_str(), median, first, m.target_ms, ok ? "ok  " : "MISS", result.c_str());
    print_plan(m.sql, m.params);
  }
  std::printf("\n%d of %zu targets missed\n", missed, measures.size());
  db::close_for_tests();

  // Removing a large source deletes each photo's memberships and tearsheet links through the
  // foreign keys; without an index on their photo ids every deleted photo would scan both
  // tables. Measured on a catalogue of its own, rebuilt each run.
  const fs::path removal = work / "removal";
  fs::remove_all(removal);
  if (auto opened = db::init_at(removal); !opened) return 1;
  const std::int64_t removed_photos = std::min<std::int64_t>(photos / 5, 200'000);
  {
    auto guard = db::conn();
    auto tx = guard.begin();
    (void)guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 'Card', '/media/card');"
        "INSERT INTO collections (id, name) VALUES (1, 'All'), (2, 'Some');"
        "INSERT INTO tearsheets (id, title) VALUES (1, 'Spread');");
    auto insert = guard.prepare(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename) "
        "VALUES (?1, ?2, 1, ?3, ?3)");
    for (std::int64_t id = 1; id <= removed_photos; ++id) {
      (void)insert->run({id, fmt::format("{:064x}", id), fmt::format("IMG_{:07}.JPG", id)});
    }
    (void)guard.execute_batch(
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 1, id FROM photos;"
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 2, id FROM photos "
        "WHERE id % 2 = 0;"
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) SELECT 1, id FROM photos "
        "WHERE id % 100 = 0;");
    (void)tx->commit();
  }
  auto begun = Clock::now();
  auto removed = sources::remove(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  std::printf("remove a source of %lld photos with %lld memberships: %.2f s  (%s)\n",
              static_cast<long long>(removed_photos),
              static_cast<long long>(removed_photos + removed_photos / 2), seconds,
              removed ? "removed" : removed.error().message().c_str());
  db::close_for_tests();
  fs::remove_all(removal);
  return 0;
}
